#pragma once
// The WMI query layer: a session connected to ROOT\CIMV2, a query that turns
// each result object into a plain record of named, typed values, and the
// text forms of those values. It hides the provider (platform/wmi_provider.h).
//
// Pattern per collection step: a zeroed WmiSession, `initialized = Init(s)`,
// queries while it is true, `Uninit(s)`, discard. A session is created, used
// and ended on one thread. Failures are results: false or empty text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wmi_provider.h"

namespace gat {

struct WmiSession {
  platform::WmiServices* services = nullptr;  // owned; null until Init succeeds
  platform::WmiLocator* locator = nullptr;    // owned; null until created
  bool initialized = false;                   // the caller stores Init's result; Query refreshes it
  bool comInitialized = false;                // Init initialised the apartment; Uninit undoes it
};

// Property value kinds.
enum WmiKind : std::uint8_t {
  kWmiBoolean = 0,
  kWmiInteger = 1,
  kWmiText = 2,
  kWmiTime = 3,
  kWmiReal = 4,
  kWmiTextArray = 5,
  kWmiNone = 255,
};

struct WmiProperty {
  std::u16string name;                // upper-cased
  std::vector<std::u16string> texts;  // kind 5
  std::u16string text;                // kind 2
  std::int64_t time = 0;              // kind 3: seconds since 1970-01-01 00:00 UTC
  std::int64_t integer = 0;           // kind 1
  double real = 0.0;                  // kind 4
  bool boolean = false;               // kind 0
  std::uint8_t kind = kWmiNone;
};

struct WmiObject {
  std::u16string path;                  // "__PATH" when it is text, else empty
  std::vector<WmiProperty> properties;  // non-system properties, in order
};

// Prepares the apartment and connects to ROOT\CIMV2. False on failure (the
// apartment is then undone).
bool Init(WmiSession& session);
// Runs one WQL query and replaces *out with its results. False when out is
// null, the session is not initialised, the query fails twice (Init is run
// once in between) or a value cannot be converted; objects already read stay.
bool Query(WmiSession& session, const std::u16string& query, std::vector<WmiObject>* out);
// Releases the connection and undoes the apartment initialisation.
void Uninit(WmiSession& session);

// A stop request for the queries of the calling thread: while a scope is
// alive on a thread, its queries wait for the provider in short slices and
// end (false) once *stop is true, and later queries of the thread fail at
// once, so that a description of the machine gives up its work when a stop
// comes instead of waiting for a provider that does not answer.
class WmiStopScope {
 public:
  explicit WmiStopScope(const std::atomic<bool>& stop) noexcept;
  ~WmiStopScope();
  WmiStopScope(const WmiStopScope&) = delete;
  WmiStopScope& operator=(const WmiStopScope&) = delete;

 private:
  const std::atomic<bool>* m_previous;
};
// True when the calling thread's stop scope has seen its stop: what its
// queries gave since is incomplete and is not to be kept.
bool WmiStopRequested() noexcept;
// The slice in which a query under a stop scope waits for the next object.
inline constexpr std::uint32_t kWmiWaitSliceMs = 250;

// The named property's value as text, trimmed; the name is matched after
// upper-casing it. Empty when there is no such property.
std::u16string GetPropertyText(const WmiObject& object, const std::u16string& name);
// Every property as "NAME: value\n" (value not trimmed); empty without properties.
std::u16string DumpObject(const WmiObject& object);

// Building blocks, exposed for tests.
// Converts one variant into *out (name untouched). False when a date-time's
// calendar time cannot be converted (the query then fails).
bool ConvertVariant(const platform::Variant& value, WmiProperty* out);
// The value as text by kind (Boolean "1"/"0", decimal integer, text, local
// time of day "%H:%M:%S", real as a stream shows a double; else empty).
std::u16string PropertyValueText(const WmiProperty& property);

// Test seam: the factory Init uses to create the locator. An empty function
// restores the machine's provider (platform::CreateWmiLocator()). Install it
// while no session is being initialised.
using WmiLocatorFactory = std::function<std::unique_ptr<platform::WmiLocator>()>;
void SetWmiLocatorFactory(WmiLocatorFactory factory);

}  // namespace gat
