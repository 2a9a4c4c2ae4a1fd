// The code-page converters and the classes over them: bytes and UTF-16 from
// the input in a code page of the input's choosing. A conversion into a
// buffer of exactly the queried size gives that size, one unit less fails.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "osal/codepage_string.h"
#include "osal/string.h"
#include "platform/codepage.h"

namespace {

constexpr std::uint32_t kPages[] = {65001, 65002, 0,     437,   850,   866,   874,   932,   936,   949,   950,
                                    1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000, 20127,
                                    20866, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
                                    28600, 28601, 28603, 28604, 28605, 51932, 51949, 54936, 12345};

template <typename From, typename To, typename Convert>
void QueryThenConvert(const From* src, int length, unsigned flags, Convert convert) {
  const int need = convert(flags, src, length, static_cast<To*>(nullptr), 0);
  if (need <= 0) return;
  // Exact-size heap blocks, so that AddressSanitizer sees a write past them.
  std::unique_ptr<To[]> exact(new To[static_cast<std::size_t>(need)]);
  if (convert(flags, src, length, exact.get(), need) != need) std::abort();
  if (need > 1 && convert(flags, src, length, exact.get(), need - 1) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const std::uint32_t cp = kPages[in.Byte() % std::size(kPages)];
  const unsigned flags = in.Byte() & 1 ? gat::platform::kCodePageFailOnInvalid : 0;
  const std::string_view rest = in.Rest();
  // The same bytes, as narrow text and as UTF-16 units.
  const std::string bytes(rest);
  const std::u16string units = gat::fuzz::Units(rest);

  QueryThenConvert<char, char16_t>(bytes.data(), static_cast<int>(bytes.size()), flags,
                                   [cp](unsigned f, const char* s, int n, char16_t* d, int c) {
                                     return gat::platform::MultiByteToUtf16(cp, f, s, n, d, c);
                                   });
  QueryThenConvert<char16_t, char>(units.data(), static_cast<int>(units.size()), flags,
                                   [cp](unsigned f, const char16_t* s, int n, char* d, int c) {
                                     return gat::platform::Utf16ToMultiByte(cp, f, s, n, d, c);
                                   });
  // NUL-terminated forms (length -1) through the exported classes.
  const auto page = static_cast<RkOSAL::RkCodepages>(cp);
  RkOSAL::RkWString wide(bytes.c_str(), page);
  RkOSAL::RkAString narrow(units.c_str(), page);
  RkOSAL::RkAString again(&narrow, static_cast<RkOSAL::RkCodepages>(65001));
  RkOSAL::RkWString back(&again);
  RkOSAL::RkString string(bytes.c_str(), page);
  (void)RkOSAL::RkAString::isUTF8(narrow);
  if (wide.GetLength() < 0 || back.GetLength() < 0 || string.GetLength() < 0) std::abort();
  return 0;
}
