#include "sysinfo/wmi.h"

#include <charconv>
#include <exception>
#include <mutex>

#include "sysinfo/sysinfo_text.h"
#include "text/wformat.h"

namespace gat {
namespace {

using namespace sysinfo_text;

constexpr std::int32_t kForwardOnlyReturnImmediately = 0x30;

std::mutex g_factoryMutex;
WmiLocatorFactory g_factory;  // guarded by g_factoryMutex

std::unique_ptr<platform::WmiLocator> CreateLocator() {
  WmiLocatorFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factory = g_factory;
  }
  return factory ? factory() : platform::CreateWmiLocator();
}

// Thrown inside Query when a date-time cannot be converted; Query returns false.
struct InvalidArgument {};

// The calling thread's stop request (WmiStopScope); trivially destructible.
thread_local const std::atomic<bool>* t_stop = nullptr;

bool StopRequested() { return t_stop != nullptr && t_stop->load(std::memory_order_acquire); }

// Releases the connection's objects; before the apartment is left, since a
// COM interface may not be released outside the apartment it came from.
void ReleaseConnection(WmiSession& session) {
  delete session.services;
  session.services = nullptr;
  delete session.locator;
  session.locator = nullptr;
}

void ReadObject(const platform::WmiClassObject& raw, WmiObject* out) {
  for (const auto& [name, value] : raw.properties) {
    WmiProperty p;
    if (!ConvertVariant(value, &p)) throw InvalidArgument{};
    p.name = ToUpper(name);
    out->properties.push_back(std::move(p));
  }
  for (const auto& [name, value] : raw.systemProperties) {
    if (ToUpper(name) == u"__PATH") {
      out->path = value.vt == platform::kVtBstr ? value.text : std::u16string();
      break;
    }
  }
}

}  // namespace

void SetWmiLocatorFactory(WmiLocatorFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

bool Init(WmiSession& session) {
  session.comInitialized = false;
  // A session initialised again (Query reconnecting) has dropped its old
  // connection already, in the apartment it came from.
  ReleaseConnection(session);
  platform::ApartmentResult r = platform::ApartmentInitialize(platform::Apartment::kSingleThreaded);
  if (r == platform::kApartmentOk || r == platform::kApartmentAlready) session.comInitialized = true;
  auto undo = [&] {
    ReleaseConnection(session);
    if (session.comInitialized) platform::ApartmentUninitialize();
    session.comInitialized = false;
    return false;
  };
  session.locator = CreateLocator().release();
  if (!session.locator) return undo();
  session.services = session.locator->ConnectServer(u"ROOT\\CIMV2").release();
  if (!session.services) return undo();
  if (!session.services->SetProxyBlanket()) return undo();
  return true;
}

bool Query(WmiSession& session, const std::u16string& query, std::vector<WmiObject>* out) {
  if (!out || !session.initialized || !session.services || StopRequested()) return false;
  try {
    std::unique_ptr<platform::WmiEnumerator> results;
    if (!session.services->ExecQuery(u"WQL", query, kForwardOnlyReturnImmediately, &results) || !results) {
      // Reconnect once, then try again: the old connection goes first, in
      // its own apartment.
      ReleaseConnection(session);
      if (session.comInitialized) {
        platform::ApartmentUninitialize();
        session.comInitialized = false;
      }
      session.initialized = Init(session);
      if (!session.initialized) return false;
      results.reset();
      if (!session.services->ExecQuery(u"WQL", query, kForwardOnlyReturnImmediately, &results) || !results)
        return false;
    }
    out->clear();
    platform::WmiClassObject raw;
    for (;;) {
      platform::WmiNext next;
      if (t_stop == nullptr) {
        next = results->Next(&raw) ? platform::WmiNext::kObject : platform::WmiNext::kEnd;
      } else {
        next = results->NextWithin(&raw, kWmiWaitSliceMs);
      }
      if (next == platform::WmiNext::kEnd) break;
      if (next == platform::WmiNext::kTimedOut) {
        if (StopRequested()) return false;
        continue;
      }
      WmiObject object;
      ReadObject(raw, &object);
      out->push_back(std::move(object));
      raw = platform::WmiClassObject{};
    }
    return true;
  } catch (...) {
    return false;
  }
}

void Uninit(WmiSession& session) {
  if (!session.initialized) return;
  try {
    ReleaseConnection(session);
    if (session.comInitialized) platform::ApartmentUninitialize();
    session.comInitialized = false;
  } catch (...) {
  }
}

bool WmiStopRequested() noexcept { return StopRequested(); }

WmiStopScope::WmiStopScope(const std::atomic<bool>& stop) noexcept : m_previous(t_stop) { t_stop = &stop; }

WmiStopScope::~WmiStopScope() { t_stop = m_previous; }

bool ConvertVariant(const platform::Variant& v, WmiProperty* out) {
  using namespace platform;
  switch (v.vt) {
    case kVtBool:
      out->kind = kWmiBoolean;
      out->boolean = static_cast<std::uint16_t>(v.bits) == kVariantTrue;
      return true;
    case kVtI2:
    case kVtI4:
    case kVtUI2:
    case kVtUI4:
    case kVtI8:
    case kVtUI8:
    case kVtInt:
    case kVtUInt:
      // The whole 8-byte field: a CIM uint32 delivered as VT_I4 keeps its value.
      out->kind = kWmiInteger;
      out->integer = static_cast<std::int64_t>(v.bits);
      return true;
    case kVtR4:
      out->kind = kWmiReal;
      out->real = static_cast<double>(v.AsFloat());
      return true;
    case kVtR8:
      out->kind = kWmiReal;
      out->real = v.AsDouble();
      return true;
    case kVtBstr:
      out->kind = kWmiText;
      out->text = v.text;
      return true;
    case kVtDate: {
      std::int64_t seconds = 0;
      switch (VariantDateToUnixTime(v.AsDouble(), &seconds)) {
        case kDateOk:
          out->kind = kWmiTime;
          out->time = seconds;
          return true;
        case kDateNotConvertible:
          return true;  // nothing set
        case kDateInvalidCalendar:
          return false;
      }
      return false;
    }
    case kVtArray | kVtBstr:
      if (!v.texts.empty() && v.arrayAccessible) {
        out->kind = kWmiTextArray;
        out->texts = v.texts;
      }
      return true;
    default:
      return true;
  }
}

std::u16string PropertyValueText(const WmiProperty& p) {
  switch (p.kind) {
    case kWmiBoolean:
      return p.boolean ? u"1" : u"0";
    case kWmiInteger:
      return Decimal(p.integer);
    case kWmiText:
      return p.text;
    case kWmiTime: {
      std::u16string text;
      return platform::FormatLocalTimeOfDay(p.time, &text) ? text : std::u16string();
    }
    case kWmiReal: {
      // As a stream shows a double by default: %g with six significant digits.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, p.real, std::chars_format::general, 6);
      return FromAscii(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    default:
      return {};
  }
}

std::u16string GetPropertyText(const WmiObject& object, const std::u16string& name) {
  std::u16string upper = ToUpper(name);
  for (const WmiProperty& p : object.properties)
    if (p.name == upper) return Trim(PropertyValueText(p));
  return {};
}

std::u16string DumpObject(const WmiObject& object) {
  std::u16string text;
  for (const WmiProperty& p : object.properties)
    text += platform::U16FormatString(u"%s: %s\n", p.name.c_str(), PropertyValueText(p).c_str());
  return text;
}

}  // namespace gat
