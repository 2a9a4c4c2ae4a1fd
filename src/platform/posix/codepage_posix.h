#pragma once
// Code pages on POSIX (codepage_posix.cpp): UTF-8 and the ASCII rule are
// converted by the library itself, every other code page through iconv under
// the charset name of a built-in table. The default code page 0 is the
// charset of the calling thread's current C locale (which the library never
// changes); the "C"/"POSIX" locale counts as UTF-8. A code page is available
// when the table knows it and iconv opens its charset.
#include <cstdint>

namespace gat::platform {

// The charset name the conversion of `codepage` uses ("UTF-8" for 65001,
// "ASCII" for 65002, the current locale's charset for 0, the iconv charset
// for the others), or nullptr when the code page is not in the table.
const char* CodePageCharset(std::uint32_t codepage) noexcept;

}  // namespace gat::platform
