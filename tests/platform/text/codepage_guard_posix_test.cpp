// The code-page converters never read past the length they are given: every
// input ends right in front of a page that may not be read (a read past it
// is a SIGSEGV, which AddressSanitizer would not see inside iconv).
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/codepage.h"

namespace gat::platform {
namespace {

constexpr std::uint32_t kPages[] = {65001, 65002, 437,   850,   866,   874,   932,   936,   949,   950,
                                    1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000,
                                    20127, 20866, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597,
                                    28598, 28599, 28600, 28601, 28603, 28604, 28605, 51932, 51949, 54936};

// One readable page followed by one that is not.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  bool ok() const { return base_ != nullptr; }

  // Copies `bytes` so that they end at the guard; returns their first byte.
  const void* Place(const void* bytes, std::size_t n) {
    char* at = base_ + page_ - n;
    std::memcpy(at, bytes, n);
    return at;
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

void ConvertBoth(std::uint32_t cp, GuardedPage& guard, const std::string& bytes) {
  const auto* src = static_cast<const char*>(guard.Place(bytes.data(), bytes.size()));
  const int n = static_cast<int>(bytes.size());
  char16_t out[64];
  const int need = MultiByteToUtf16(cp, 0, src, n, nullptr, 0);
  EXPECT_EQ(MultiByteToUtf16(cp, 0, src, n, out, 64), need) << cp;
  MultiByteToUtf16(cp, kCodePageFailOnInvalid, src, n, out, 64);
}

void ConvertBoth(std::uint32_t cp, GuardedPage& guard, const std::u16string& text) {
  const auto* src = static_cast<const char16_t*>(guard.Place(text.data(), text.size() * sizeof(char16_t)));
  const int n = static_cast<int>(text.size());
  char out[256];
  const int need = Utf16ToMultiByte(cp, 0, src, n, nullptr, 0);
  EXPECT_EQ(Utf16ToMultiByte(cp, 0, src, n, out, 256), need) << cp;
  Utf16ToMultiByte(cp, kCodePageFailOnInvalid, src, n, out, 256);
}

TEST(CodePagePosix, NeverReadsPastTheGivenLength) {
  GuardedPage guard;
  ASSERT_TRUE(guard.ok());
  const std::string narrow[] = {"\xA2\xE8",     "ab\xA2\xE8", "\xA2", "ab\x81",   "\x8F\xA1",
                                "\x81\x30\x81", "\xFF",       "abc",  "\xE2\x82", "a\x83"};
  const std::u16string wide[] = {
      u"a", std::u16string{u'a', 0xD800}, std::u16string{0xDC00}, u"a\U000E0000", u"\u4E00", u"\U0001F600", u"x\u0301"};
  std::mt19937 rng(4242);
  for (std::uint32_t cp : kPages) {
    if (!IsCodePageAvailable(cp)) continue;
    for (const auto& s : narrow) ConvertBoth(cp, guard, s);
    for (const auto& s : wide) ConvertBoth(cp, guard, s);
    for (int i = 0; i < 200; ++i) {
      std::string bytes(1 + rng() % 6, '\0');
      for (char& b : bytes) b = static_cast<char>(0x80 | rng());
      ConvertBoth(cp, guard, bytes);
    }
  }
}

}  // namespace
}  // namespace gat::platform
