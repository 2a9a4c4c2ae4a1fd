#pragma once
// Internal fast paths of RkPath: the current components as views in one
// split, and the composition of a path text from four component views.
#include <string>
#include <string_view>

#include "osal/path.h"
#include "osal/path_split.h"

namespace gat::osal {

struct PathInternals {
  // The components the accessors would return (each asked for on its own),
  // as views into the cached members, the text or `scratch`.
  static void CurrentParts(const RkOSAL::RkPath& path, PathParts& parts, std::u16string& scratch);

  // Fills every component cache that is not current from one split of the
  // text (each as its accessor alone would give it).
  static void CacheComponents(const RkOSAL::RkPath& path);

  // The text MakePath assigns for these components; `complete` becomes false
  // when the last name part ended in a space.
  static RkOSAL::RkString Compose(std::u16string_view root, std::u16string_view dir, std::u16string_view name,
                                  std::u16string_view ext, bool& complete);
};

}  // namespace gat::osal
