#pragma once
// The splitting rules of RkPath over plain text views: the dispatcher that
// picks the UNC, URL or local rule and computes the component ranges without
// allocating (except for the repaired copy of a local text that needs one).
#include <string>
#include <string_view>

namespace gat::osal {

enum SplitWant : unsigned {
  kWantRoot = 1u,
  kWantDir = 2u,
  kWantNameAndExt = 4u,
  kWantAll = kWantRoot | kWantDir | kWantNameAndExt,
};

// Views into the split text, into `scratch` or into a static "\".
struct PathParts {
  std::u16string_view root, dir, name, ext;
};

// Splits `text` by the rule its kind calls for. `want` matters only for the
// local rule's full split (root and directory asked together), where a
// rooted path without directory gets the directory "\".
void SplitPathText(std::u16string_view text, unsigned want, std::u16string& scratch, PathParts& out);

// The three rules on their own.
void SplitLocalText(std::u16string_view text, unsigned want, std::u16string& scratch, PathParts& out);
void SplitUNCText(std::u16string_view text, PathParts& out);
void SplitURLText(std::u16string_view text, PathParts& out);

// True when the local rule would repair `text` ("/" or a run of "\").
bool NeedsLocalRepair(std::u16string_view text) noexcept;

}  // namespace gat::osal
