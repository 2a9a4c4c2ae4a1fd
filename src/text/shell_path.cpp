// Pure text implementation of the shell path functions (see shell_path.h).
#include "text/shell_path.h"

namespace gat::platform {
namespace {

constexpr char16_t kSep = u'\\';

constexpr char16_t FoldAscii(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

constexpr bool IsSchemeChar(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' ||
         c == u'.';
}

bool StartsWithTwoSeparators(std::u16string_view p) noexcept { return p.size() >= 2 && p[0] == kSep && p[1] == kSep; }

// Number of backslashes in p from index `from` on.
std::size_t CountSeparators(std::u16string_view p, std::size_t from) noexcept {
  std::size_t n = 0;
  for (std::size_t i = from; i < p.size(); ++i) n += (p[i] == kSep);
  return n;
}

}  // namespace

bool PathIsUNC(std::u16string_view path) noexcept { return StartsWithTwoSeparators(path); }

bool PathIsURL(std::u16string_view path) noexcept {
  std::size_t i = 0;
  while (i < path.size() && IsSchemeChar(path[i])) ++i;
  return i >= 2 && i < path.size() && path[i] == u':';
}

bool PathIsUNCServer(std::u16string_view path) noexcept {
  return StartsWithTwoSeparators(path) && CountSeparators(path, 2) == 0;
}

bool PathIsUNCServerShare(std::u16string_view path) noexcept {
  return StartsWithTwoSeparators(path) && CountSeparators(path, 2) == 1;
}

std::size_t PathSkipRoot(std::u16string_view path) noexcept {
  if (StartsWithTwoSeparators(path)) {
    const std::size_t server_end = path.find(kSep, 2);
    if (server_end == std::u16string_view::npos) return std::u16string_view::npos;
    const std::size_t share_end = path.find(kSep, server_end + 1);
    if (share_end != std::u16string_view::npos) return share_end + 1;
    // "\\server\share": the share is the last component, the root is all of it.
    return server_end + 1 < path.size() ? path.size() : std::u16string_view::npos;
  }
  if (path.size() >= 3 && path[1] == u':' && path[2] == kSep) return 3;
  return std::u16string_view::npos;
}

bool PathIsRoot(std::u16string_view path) noexcept {
  if (path.empty()) return false;
  if (path.size() == 1) return path[0] == kSep;
  if (StartsWithTwoSeparators(path)) return CountSeparators(path, 2) <= 1;
  return path.size() == 3 && path[1] == u':' && path[2] == kSep;
}

std::size_t PathCommonPrefix(std::u16string_view a, std::u16string_view b) noexcept {
  std::size_t i = 0;
  if (PathIsUNC(a)) {
    if (!PathIsUNC(b)) return 0;
    i = 2;
  } else if (PathIsUNC(b)) {
    return 0;
  }
  std::size_t common = 0;
  for (;; ++i) {
    const bool a_end = i >= a.size();
    const bool b_end = i >= b.size();
    if ((a_end || a[i] == kSep) && (b_end || b[i] == kSep)) common = i;
    if (a_end || b_end || FoldAscii(a[i]) != FoldAscii(b[i])) break;
  }
  // A bare drive "X:" in common is widened by its separator, when a has one.
  if (common == 2 && a.size() > 2) common = 3;
  return common;
}

bool PathIsSameRoot(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t root_end = PathSkipRoot(a);
  if (root_end == std::u16string_view::npos) return false;
  return root_end <= PathCommonPrefix(a, b) + 1;
}

std::size_t PathCanonicalize(std::u16string_view path, char16_t* buffer) noexcept {
  constexpr std::size_t kFailed = std::u16string_view::npos;
  if (path.size() >= kMaxPath) return kFailed;
  if (path.empty()) {
    buffer[0] = kSep;
    buffer[1] = 0;
    return 1;
  }

  // The root, which ".." never climbs over when `rooted`.
  std::size_t root_len = 0;
  bool rooted = false;
  if (StartsWithTwoSeparators(path)) {
    const std::size_t server_end = path.find(kSep, 2);
    const std::size_t share_end =
        server_end == std::u16string_view::npos ? server_end : path.find(kSep, server_end + 1);
    if (share_end == std::u16string_view::npos) {
      root_len = path.size();  // "\\server" or "\\server\share": nothing to resolve
    } else {
      root_len = share_end + 1;
      rooted = true;
    }
  } else if (path[0] == kSep) {
    root_len = 1;
    rooted = true;
  } else if (path.size() >= 2 && path[1] == u':') {
    root_len = 2;
    if (path.size() >= 3 && path[2] == kSep) {
      root_len = 3;
      rooted = true;
    }
  }

  std::size_t length = 0;
  for (; length < root_len; ++length) buffer[length] = path[length];

  std::u16string_view rest = path.substr(root_len);
  const bool trailing_separator = !rest.empty() && rest.back() == kSep;
  if (trailing_separator) rest.remove_suffix(1);

  // Where each kept step begins in `buffer` (at its separator, when it has
  // one), so that ".." can cut back to it; the parent steps that a relative
  // text keeps form the bottom of the stack.
  std::size_t step_start[kMaxPath];
  std::size_t steps = 0;
  std::size_t kept_parents = 0;
  if (!rest.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = rest.find(kSep, start);
      const std::u16string_view step =
          rest.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
      const bool parent = step == u"..";
      if (step == u".") {
        // current-directory step: dropped
      } else if (parent && steps > kept_parents) {
        length = step_start[--steps];
      } else if (parent && rooted) {
        // nothing above the root: dropped
      } else {
        step_start[steps++] = length;
        if (steps > 1) buffer[length++] = kSep;
        for (char16_t c : step) buffer[length++] = c;
        if (parent) kept_parents = steps;
      }
      if (end == std::u16string_view::npos) break;
      start = end + 1;
    }
  }
  if (steps > 0 && trailing_separator) buffer[length++] = kSep;
  if (length == 2 && buffer[1] == u':') buffer[length++] = kSep;
  if (length >= kMaxPath) return kFailed;
  buffer[length] = 0;
  return length;
}

bool PathCanonicalize(std::u16string_view path, std::u16string& out) {
  char16_t buffer[kMaxPath + 1];
  const std::size_t length = PathCanonicalize(path, buffer);
  if (length == std::u16string_view::npos) return false;
  out.assign(buffer, length);
  return true;
}

std::u16string_view PathRemoveFileSpec(std::u16string_view path) noexcept {
  // Where the first component starts: after "\\", "\", "X:\" or "X:".
  std::size_t first = 0;
  if (StartsWithTwoSeparators(path)) {
    first = 2;
  } else if (!path.empty() && path[0] == kSep) {
    first = 1;
  } else if (path.size() >= 2 && path[1] == u':') {
    first = (path.size() >= 3 && path[2] == kSep) ? 3 : 2;
  }
  const std::size_t last = path.rfind(kSep);
  if (last == std::u16string_view::npos || last < first) return path.substr(0, first);
  return path.substr(0, last);
}

bool PathRelativePathTo(std::u16string_view from, bool fromIsDirectory, std::u16string_view to, bool toIsDirectory,
                        std::u16string& out) {
  if (from.size() >= kMaxPath || to.size() >= kMaxPath) return false;
  const std::u16string_view from_dir = fromIsDirectory ? from : PathRemoveFileSpec(from);
  const std::u16string_view to_dir = toIsDirectory ? to : PathRemoveFileSpec(to);
  const std::size_t common = PathCommonPrefix(from_dir, to_dir);
  if (common == 0) return false;

  std::u16string result;
  std::size_t climbs = 0;
  const std::u16string_view from_rest = from_dir.substr(common < from_dir.size() ? common : from_dir.size());
  for (std::size_t i = 0; i < from_rest.size();) {
    const std::size_t end = from_rest.find(kSep, i);
    const std::size_t stop = end == std::u16string_view::npos ? from_rest.size() : end;
    if (stop > i) ++climbs;
    i = stop + 1;
  }
  if (climbs == 0) {
    result = u".";
  } else {
    for (std::size_t k = 0; k < climbs; ++k) result.append(k + 1 < climbs ? u"..\\" : u"..");
  }

  // The rest of `to` after the common part (to_dir is a prefix of to).
  // A rest that is only the final separator of `to` is kept as one: "..\".
  std::u16string_view to_rest = to.substr(common < to_dir.size() ? common : to_dir.size());
  const bool separator_only = !to_rest.empty() && to_rest.find_first_not_of(kSep) == std::u16string_view::npos;
  while (!to_rest.empty() && to_rest.front() == kSep) to_rest.remove_prefix(1);
  if (!to_rest.empty() || separator_only) {
    result.push_back(kSep);
    result.append(to_rest);
  }
  if (result.size() >= kMaxPath) return false;
  out = std::move(result);
  return true;
}

}  // namespace gat::platform
