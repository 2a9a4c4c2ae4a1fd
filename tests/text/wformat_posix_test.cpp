// The formatter under a thread locale of the C library (POSIX uselocale).
#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "text/wformat.h"

namespace gat::platform {
namespace {

TEST(WFormat, IgnoresTheThreadLocale) {
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (de == static_cast<locale_t>(0)) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
  locale_t old = uselocale(de);
  std::u16string s = U16FormatString(u"%.2f %g", 1.5, 0.25);
  uselocale(old);
  freelocale(de);
  EXPECT_EQ(s, u"1.50 0.25");
}

}  // namespace
}  // namespace gat::platform
