// Splitting rules of RkPath (see path_split.h).
#include "osal/path_split.h"

#include "platform/shell_path.h"

namespace gat::osal {
namespace {

constexpr std::u16string_view kSeparatorView = u"\\";

// Directory up to and including the last backslash, then the rest cut at its
// last '.'.
void SplitDirNameExt(std::u16string_view rest, PathParts& out) {
  const std::size_t last = rest.rfind(u'\\');
  std::u16string_view tail = rest;
  if (last == std::u16string_view::npos) {
    out.dir = {};
  } else {
    out.dir = rest.substr(0, last + 1);
    tail = rest.substr(last + 1);
  }
  const std::size_t dot = tail.rfind(u'.');
  if (dot == std::u16string_view::npos) {
    out.name = tail;
    out.ext = {};
  } else {
    out.name = tail.substr(0, dot);
    out.ext = tail.substr(dot);
  }
}

}  // namespace

bool NeedsLocalRepair(std::u16string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'/') return true;
    if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') return true;
  }
  return false;
}

void SplitLocalText(std::u16string_view text, unsigned want, std::u16string& scratch, PathParts& out) {
  std::u16string_view t = text;
  if (NeedsLocalRepair(text)) {
    scratch.clear();
    scratch.reserve(text.size());
    for (char16_t c : text) {
      if (c == u'/') c = u'\\';
      if (c == u'\\' && !scratch.empty() && scratch.back() == u'\\') continue;
      scratch.push_back(c);
    }
    t = scratch;
  }
  out.root = (t.size() >= 2 && t[1] == u':') ? t.substr(0, 2) : std::u16string_view{};
  SplitDirNameExt(t.substr(out.root.size()), out);
  if ((want & (kWantRoot | kWantDir)) == (kWantRoot | kWantDir) && !out.root.empty() && out.dir.empty()) {
    out.dir = kSeparatorView;
  }
}

void SplitUNCText(std::u16string_view text, PathParts& out) {
  const bool server_share = gat::platform::PathIsUNCServerShare(text);
  if (server_share || gat::platform::PathIsUNCServer(text)) {
    out.root = text;
    out.dir = server_share ? kSeparatorView : std::u16string_view{};
    out.name = {};
    out.ext = {};
    return;
  }
  const std::size_t root_end = gat::platform::PathSkipRoot(text);
  const std::size_t n = (root_end == std::u16string_view::npos || root_end == 0) ? 0 : root_end - 1;
  out.root = text.substr(0, n);
  SplitDirNameExt(text.substr(n), out);
}

void SplitURLText(std::u16string_view text, PathParts& out) {
  const std::size_t scheme_end = text.find(u"://");
  std::size_t p = scheme_end == std::u16string_view::npos ? 2 : scheme_end + 3;
  if (p > text.size()) p = text.size();
  const std::u16string_view rest = text.substr(p);
  const std::size_t first = rest.find_first_of(u"/\\");
  if (first == std::u16string_view::npos) {
    out.root = text;
    out.dir = out.name = out.ext = {};
    return;
  }
  const std::size_t last = rest.find_last_of(u"/\\");
  std::size_t dot = rest.rfind(u'.');
  if (dot != std::u16string_view::npos && dot <= last) dot = std::u16string_view::npos;
  out.root = text.substr(0, p + first);
  out.dir = rest.substr(first, last - first + 1);
  const std::size_t name_end = dot == std::u16string_view::npos ? rest.size() : dot;
  out.name = rest.substr(last + 1, name_end - (last + 1));
  out.ext = dot == std::u16string_view::npos ? std::u16string_view{} : rest.substr(dot);
}

void SplitPathText(std::u16string_view text, unsigned want, std::u16string& scratch, PathParts& out) {
  if (gat::platform::PathIsUNC(text)) {
    SplitUNCText(text, out);
  } else if (gat::platform::PathIsURL(text)) {
    SplitURLText(text, out);
  } else {
    SplitLocalText(text, want, scratch, out);
  }
}

}  // namespace gat::osal
