// Date-time conversions of the provider service over the C library's local
// time (mktime, localtime_r), which follow the process's TZ setting.
#include <cmath>
#include <ctime>

#include "platform/posix/sysfs_reader.h"
#include "platform/wmi_provider.h"

namespace gat::platform {
namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

constexpr double kOleToUnixDays = 25569.0;  // 1899-12-30 .. 1970-01-01

}  // namespace

DateConversion VariantDateToUnixTime(double oleDate, std::int64_t* seconds) noexcept {
  // The MS-DOS form covers 1980-01-01 to 2107-12-31 in 2-second steps.
  if (!std::isfinite(oleDate) || oleDate < 29221.0 || oleDate >= 76336.0) return kDateNotConvertible;
  double whole = std::floor(oleDate);
  auto days = static_cast<std::int64_t>(whole);
  auto secs = static_cast<std::int64_t>(std::llround((oleDate - whole) * 86400.0));
  if (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  int y, mo, d;
  CivilFromDays(days - static_cast<std::int64_t>(kOleToUnixDays), &y, &mo, &d);
  if (y < 1980 || y > 2107) return kDateNotConvertible;
  std::tm tm{};
  tm.tm_sec = static_cast<int>((secs % 60) / 2 * 2);
  tm.tm_min = static_cast<int>((secs / 60) % 60);
  tm.tm_hour = static_cast<int>(secs / 3600);
  tm.tm_mday = d;
  tm.tm_mon = mo - 1;
  tm.tm_year = y - 1900;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return kDateInvalidCalendar;
  *seconds = static_cast<std::int64_t>(t);
  return kDateOk;
}

bool FormatLocalTimeOfDay(std::int64_t seconds, std::u16string* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return false;
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  *out = posix::Widen(std::string_view(buf, n));
  return true;
}

}  // namespace gat::platform
