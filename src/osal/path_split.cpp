// Splitting rules of RkPath (see path_split.h).
#include "osal/path_split.h"

#include <cstdint>
#include <cstring>

#include "text/shell_path.h"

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

namespace {

// Bit 15 of each 16-bit lane of the result is set where that lane of `v`
// is zero (exact per lane: no carry crosses lanes).
constexpr std::uint64_t ZeroLanes(std::uint64_t v) noexcept {
  constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
  constexpr std::uint64_t kHigh = 0x8000800080008000ull;
  return ~(((v & kLow) + kLow) | v) & kHigh;
}

}  // namespace

bool NeedsLocalRepair(std::u16string_view text) noexcept {
  // Four characters at a time: a "/" anywhere, or a "\" followed by another.
  constexpr std::uint64_t kSlashes = 0x002F002F002F002Full;
  constexpr std::uint64_t kBackslashes = 0x005C005C005C005Cull;
  const char16_t* t = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t previous_last = 0;  // bit 63: the character before this block is "\"
  for (; i + 4 <= n; i += 4) {
    std::uint64_t block;
    std::memcpy(&block, t + i, sizeof block);
    if (ZeroLanes(block ^ kSlashes) != 0) return true;
    const std::uint64_t back = ZeroLanes(block ^ kBackslashes);
    if ((back & (back >> 16)) != 0 || ((previous_last >> 63) & (back >> 15) & 1u) != 0) return true;
    previous_last = back;
  }
  bool back = i > 0 && t[i - 1] == u'\\';
  for (; i < n; ++i) {
    if (t[i] == u'/' || (back && t[i] == u'\\')) return true;
    back = t[i] == u'\\';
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
