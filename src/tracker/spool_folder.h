#pragma once
// Where a product's hit spool lives, and the identity its entries carry.
#include <initializer_list>
#include <string>
#include <string_view>

namespace GA {

// The spool's folder for a product, under "<local data>/gatracker/": the
// name itself where it is a plain lower-case file name ([a-z0-9._-], 1 to 64
// characters, not only dots); else its readable part (letters, digits, "-",
// "_", "." kept, anything else "_", at most 40) with "@" and 16 hex digits of
// the MD5 of the whole name in UTF-8. No two names share a folder, on file
// systems that ignore case too.
std::u16string SpoolFolderName(std::u16string_view product);

// A destination's identity in the spool: 32 hex digits of a digest of its
// parts (address, property, secret), so that no secret is written out.
std::string SpoolTarget(std::initializer_list<std::u16string_view> parts);

}  // namespace GA
