// Internal fast paths of RkPath (see path_internals.h).
#include "osal/osal_text.h"
#include "osal/path_internals.h"

#include "osal/path_text.h"
#include "text/shell_path.h"
#include "text/wchar_class.h"

namespace gat::osal {

void PathInternals::CurrentParts(const RkOSAL::RkPath& path, PathParts& parts, std::u16string& scratch) {
  if (path.m_bComponentsValid) {
    parts = {View(path.m_sRoot), View(path.m_sDir), View(path.m_sFileName), View(path.m_sExt)};
    return;
  }
  // Asking for the directory without the root gives what GetDir alone gives.
  SplitPathText(View(path.m_sFullPath), kWantDir | kWantNameAndExt, scratch, parts);
}

void PathInternals::CacheComponents(const RkOSAL::RkPath& path) {
  if (path.m_bComponentsValid) return;
  if (path.m_bRootValid && path.m_bDirValid && path.m_bFileNameValid && path.m_bExtValid) return;
  PathParts parts;
  std::u16string scratch;
  SplitPathText(View(path.m_sFullPath), kWantDir | kWantNameAndExt, scratch, parts);
  if (!path.m_bRootValid) path.m_sRoot = MakeString(parts.root);
  if (!path.m_bDirValid) path.m_sDir = MakeString(parts.dir);
  if (!path.m_bFileNameValid) path.m_sFileName = MakeString(parts.name);
  if (!path.m_bExtValid) path.m_sExt = MakeString(parts.ext);
  path.m_bRootValid = path.m_bDirValid = path.m_bFileNameValid = path.m_bExtValid = true;
}

RkOSAL::RkString PathInternals::Compose(std::u16string_view r, std::u16string_view d, std::u16string_view f,
                                        std::u16string_view e, bool& complete) {
  // The directory: up to its first NUL; trailing backslashes, when it ends
  // in one, then trailing white space go; then its separators.
  if (const std::size_t nul = d.find(u'\0'); nul != std::u16string_view::npos) d = d.substr(0, nul);
  if (!d.empty() && d.back() == u'\\') {
    while (!d.empty() && d.back() == u'\\') d.remove_suffix(1);
  }
  while (!d.empty() && gat::platform::AsciiIsSpace(d.back())) d.remove_suffix(1);
  const bool dir_tail = !d.empty() && !IsSeparator(d.back());
  bool dir_alone = false;  // a rooted path without directory gets "\"
  bool dir_head = false;
  bool root_colon = false;
  if (!r.empty()) {
    dir_alone = d.empty();
    dir_head = !d.empty() && !IsSeparator(d.front());
    const bool unc = gat::platform::PathIsUNC(r);
    if (!unc && !gat::platform::PathIsURL(r)) {
      while (!r.empty() && IsSeparator(r.back())) r.remove_suffix(1);
      const std::size_t colon = r.find(u':');
      root_colon = !r.empty() && (colon == std::u16string_view::npos || colon != r.size() - 1);
    }
    if (unc) {
      while (!r.empty() && r.back() == u'\\') r.remove_suffix(1);
    }
  }
  const bool ext_dot = !e.empty() && e.front() != u'.';
  complete = true;
  if (!e.empty()) {
    complete = e.back() != u' ';
    while (!e.empty() && gat::platform::AsciiIsSpace(e.back())) e.remove_suffix(1);
  } else {
    complete = f.empty() || f.back() != u' ';
    while (!f.empty() && gat::platform::AsciiIsSpace(f.back())) f.remove_suffix(1);
  }

  const std::size_t total =
      r.size() + root_colon + dir_alone + dir_head + d.size() + dir_tail + f.size() + ext_dot + e.size();
  RkOSAL::RkString out;
  if (total == 0) return out;
  RkWChar* p = out.GetBuffer(static_cast<int>(total));
  p = std::copy(r.begin(), r.end(), p);
  if (root_colon) *p++ = u':';
  if (dir_alone || dir_head) *p++ = u'\\';
  p = std::copy(d.begin(), d.end(), p);
  if (dir_tail) *p++ = u'\\';
  p = std::copy(f.begin(), f.end(), p);
  if (ext_dot) *p++ = u'.';
  std::copy(e.begin(), e.end(), p);
  out.ReleaseBuffer(static_cast<int>(total));
  return out;
}

}  // namespace gat::osal
