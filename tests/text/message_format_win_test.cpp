// Message formatting against the system's FormatMessageW (a message from a
// string, the arguments as a va_list) on a table of messages. The two must
// agree on the text and on success. Not asked: floating-point inserts, which
// the system does not format (it prints the conversion's letter; the library
// formats them, docs/text.md).
#include "text/message_format.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/show_text.h"

namespace gat::platform {
namespace {

struct Answers {
  std::u16string ours, system;
};

Answers FormatBoth(const char16_t* message, ...) {
  Answers a;
  va_list args;
  va_start(args, message);
  va_list copy;
  va_copy(copy, args);
  a.ours = u"<fails>";
  if (!FormatMessageV(message, copy, a.ours)) a.ours = u"<fails>";
  va_end(copy);
  wchar_t buf[512];
  va_copy(copy, args);
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING, message, 0, 0, buf, static_cast<DWORD>(std::size(buf)), &copy);
  va_end(copy);
  a.system = n == 0 ? std::u16string(u"<fails>") : std::u16string(reinterpret_cast<const char16_t*>(buf), n);
  va_end(args);
  return a;
}

TEST(MessageFormatWinTest, AgreesWithFormatMessage) {
  const struct {
    const char* name;
    Answers answers;
  } rows[] = {
      {"plain", FormatBoth(u"hello")},
      {"default insert", FormatBoth(u"a=%1", u"x")},
      {"printf inserts", FormatBoth(u"%1!d! %2!x! %3!-4s!|", 42, 255u, u"ab")},
      {"out of order and repeated", FormatBoth(u"%2 %1 %2", u"a", u"b")},
      {"64-bit", FormatBoth(u"%1!I64d!", INT64_MIN)},
      {"narrow text", FormatBoth(u"%1!S!", "narrow")},
      {"star width and precision", FormatBoth(u"[%1!*.*s!]", 5, 3, u"abcdef")},
      {"%% conversion", FormatBoth(u"%1!%!")},
      {"%% conversion before an insert", FormatBoth(u"a%1!%!b %2!d!", std::intptr_t{0}, 5)},
      {"escapes", FormatBoth(u"100%% a%.%!% b%n%r%t%q")},
      {"%0 ends the message", FormatBoth(u"abc%0def")},
      {"two-digit insert", FormatBoth(u"%10", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j")},
  };
  int agree = 0;
  for (const auto& r : rows) {
    if (r.answers.ours == r.answers.system) {
      ++agree;
      continue;
    }
    ADD_FAILURE() << r.name << ": ours " << gat::testing::Show(r.answers.ours) << ", the system's "
                  << gat::testing::Show(r.answers.system);
  }
  std::printf("FormatMessage agrees on %d of %d messages\n", agree, static_cast<int>(std::size(rows)));
}

}  // namespace
}  // namespace gat::platform
