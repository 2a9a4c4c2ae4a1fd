#pragma once
// The management-instrumentation provider: the platform service behind the
// WMI query layer (src/sysinfo/wmi.h). It mirrors the pieces of COM and WMI
// that layer relies on: a per-thread apartment, a locator that connects to a
// namespace, services that run one WQL query, an enumerator of result
// objects, and the variant values those objects carry.
//
// Every provider object is owned by whoever
// received it and is used on one thread. No call throws except on memory
// exhaustion (std::bad_alloc).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gat::platform {

// ---------------------------------------------------------------------------
// Variants

// Variant type codes, numbered as the VARTYPE codes of the automation types.
enum VarType : std::uint16_t {
  kVtEmpty = 0,
  kVtNull = 1,
  kVtI2 = 2,
  kVtI4 = 3,
  kVtR4 = 4,
  kVtR8 = 5,
  kVtDate = 7,
  kVtBstr = 8,
  kVtBool = 11,
  kVtI1 = 16,
  kVtUI1 = 17,
  kVtUI2 = 18,
  kVtUI4 = 19,
  kVtI8 = 20,
  kVtUI8 = 21,
  kVtInt = 22,
  kVtUInt = 23,
  kVtArray = 0x2000,
};

constexpr std::uint16_t kVariantTrue = 0xFFFF;  // VARIANT_TRUE in the low 16 bits

// One value. `bits` is the 8-byte value field: a numeric value sits in its
// low bytes with the upper bytes zero (so a 32-bit value is zero-extended),
// VT_BOOL holds 0xFFFF or 0, VT_R8 and VT_DATE hold the double's bit
// pattern, VT_R4 the float's in the low 4 bytes. VT_BSTR uses `text`;
// VT_ARRAY|VT_BSTR uses `texts`, readable only when `arrayAccessible`.
struct Variant {
  std::uint16_t vt = kVtEmpty;
  std::uint64_t bits = 0;
  std::u16string text;
  std::vector<std::u16string> texts;
  bool arrayAccessible = true;

  static Variant Boolean(bool v);     // not "Bool": Xlib defines that as a macro
  static Variant I4(std::int32_t v);  // also CIM uint32, as WMI delivers it
  static Variant UI4(std::uint32_t v);
  static Variant I8(std::int64_t v);
  static Variant UI8(std::uint64_t v);
  static Variant R4(float v);
  static Variant R8(double v);
  static Variant Date(double oleDate);  // days since 1899-12-30 00:00, local time
  static Variant Bstr(std::u16string v);
  static Variant BstrArray(std::vector<std::u16string> v);
  static Variant Of(std::uint16_t vt, std::uint64_t bits);  // any type, raw field

  double AsDouble() const noexcept;  // the field read as a double (VT_R8, VT_DATE)
  float AsFloat() const noexcept;    // the low 4 bytes read as a float (VT_R4)
};

// A variant date-time (local time, 2-second resolution as an MS-DOS date and
// time) converted to seconds since 1970-01-01 00:00 UTC. Returns:
//   kDateOk               *seconds set
//   kDateNotConvertible   the value has no MS-DOS form (before 1980, after 2107)
//   kDateInvalidCalendar  the local calendar time cannot be represented
enum DateConversion { kDateOk, kDateNotConvertible, kDateInvalidCalendar };
DateConversion VariantDateToUnixTime(double oleDate, std::int64_t* seconds) noexcept;

// The local time of day of `seconds` formatted "%H:%M:%S" into *out.
// False (and *out untouched) when the time cannot be converted to local time.
bool FormatLocalTimeOfDay(std::int64_t seconds, std::u16string* out);

// ---------------------------------------------------------------------------
// Apartments (per-thread initialisation, with CoInitializeEx's answers)

enum class Apartment { kSingleThreaded, kMultiThreaded };
enum ApartmentResult : std::int32_t {
  kApartmentOk = 0,            // S_OK: initialised now
  kApartmentAlready = 1,       // S_FALSE: already initialised in that model
  kApartmentChangedMode = -1,  // RPC_E_CHANGED_MODE: initialised in the other model
};
// Success (Ok or Already) must be balanced by one ApartmentUninitialize on
// the same thread; a ChangedMode answer must not be.
ApartmentResult ApartmentInitialize(Apartment model) noexcept;
void ApartmentUninitialize() noexcept;
// The calling thread's depth of successful initialisations (0: none).
int ApartmentDepth() noexcept;

// ---------------------------------------------------------------------------
// Objects, enumerators, services, locator

// One result object: its non-system properties in enumeration order
// (ascending name order, as WMI lists them), and its
// system properties ("__CLASS", "__PATH", ...).
struct WmiClassObject {
  std::vector<std::pair<std::u16string, Variant>> properties;
  std::vector<std::pair<std::u16string, Variant>> systemProperties;
};

enum class WmiNext { kObject, kEnd, kTimedOut };

class WmiEnumerator {
 public:
  virtual ~WmiEnumerator() = default;
  // The next object into *out; false at the end (or on a failure, which ends
  // the result list). Waits without time limit.
  virtual bool Next(WmiClassObject* out) = 0;
  // The same, waiting at most timeoutMs for the provider: kTimedOut when no
  // object came in that time (the enumeration may be asked again). A
  // provider that never waits need not override it.
  virtual WmiNext NextWithin(WmiClassObject* out, std::uint32_t timeoutMs) {
    (void)timeoutMs;
    return Next(out) ? WmiNext::kObject : WmiNext::kEnd;
  }
};

class WmiServices {
 public:
  virtual ~WmiServices() = default;
  // Proxy security for the connection; false on failure.
  virtual bool SetProxyBlanket() = 0;
  // Runs one query. Language must be "WQL"; the text "SELECT * FROM <class>"
  // (keywords in any case). False for another language or a malformed query;
  // an unknown class succeeds with an empty result.
  virtual bool ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t flags,
                         std::unique_ptr<WmiEnumerator>* out) = 0;
};

class WmiLocator {
 public:
  virtual ~WmiLocator() = default;
  // Connects to a namespace; only "ROOT\CIMV2" (any case) exists. Null on failure.
  virtual std::unique_ptr<WmiServices> ConnectServer(std::u16string_view ns) = 0;
};

// The machine's provider; null when it cannot be created.
std::unique_ptr<WmiLocator> CreateWmiLocator();

}  // namespace gat::platform
