// Variant dates on POSIX: conversion under a fixed time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/posix/wmi_provider_linux.h"

namespace gat::platform {
namespace {

// Date-time conversion under a fixed time zone.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    if (tz) m_saved = tz;
    // Kept apart from the text because an unset TZ and an empty one mean different things, and the
    // destructor has to restore whichever it was.
    m_had = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (m_had) {
      ::setenv("TZ", m_saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string m_saved;
  bool m_had = false;
};

TEST(VariantDateLinux, ConvertsInTwoSecondStepsWithinTheDosRange) {
  // Must outlive the last check, since FormatLocalTimeOfDay uses the zone too.
  UtcZone utc;
  struct Row {
    double ole;
    DateConversion result;
    std::int64_t seconds;
  };
  // OLE dates count days from 1899-12-30, which puts 1970-01-01 at 25569. So 45366.5 is 19797.5
  // days after it, and 19797.5 * 86400 = 1710504000.
  const Row rows[] = {
      {45366.5, kDateOk, 1710504000},                // 2024-03-15 12:00:00
      {45366.5 + 3.0 / 86400, kDateOk, 1710504002},  // :03 shown as :02
      {29221.0, kDateOk, 315532800},                 // 1980-01-01 00:00:00
      {29220.99, kDateNotConvertible, 0},            // 1979
      {76336.0, kDateNotConvertible, 0},             // 2109
      {0.0, kDateNotConvertible, 0},
      {-1.5, kDateNotConvertible, 0},
  };
  for (const Row& r : rows) {
    std::int64_t s = 0;
    EXPECT_EQ(VariantDateToUnixTime(r.ole, &s), r.result) << r.ole;
    if (r.result == kDateOk) {
      EXPECT_EQ(s, r.seconds) << r.ole;
    }
  }
  std::u16string text;
  ASSERT_TRUE(FormatLocalTimeOfDay(1710504002, &text));
  EXPECT_EQ(text, u"12:00:02");
}

}  // namespace
}  // namespace gat::platform
