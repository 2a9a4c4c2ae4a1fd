// Windows provider of the management-instrumentation service
// (wmi_provider.h): COM apartments, the WbemLocator, a connection to a
// namespace, WQL queries and their result objects, with each VARIANT copied
// into the service's Variant record. Every COM interface is released by the
// object that holds it, on the thread that created it, before that thread
// leaves its apartment.
//
// The process's COM security is the host's: a library in another process may
// not call CoInitializeSecurity (once per process, it would fix the host's
// choice, and the host's own call would then fail with RPC_E_TOO_LATE). The
// connection's proxy gets its own blanket instead (CoSetProxyBlanket).
#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "platform/wmi_provider.h"
#include "platform/win/wide.h"

namespace gat::platform {
namespace {

std::u16string FromBstr(BSTR b) { return b ? win::FromWide(b, ::SysStringLen(b)) : std::u16string(); }

// An owned BSTR.
class Bstr {
 public:
  explicit Bstr(std::u16string_view text)
      : m_b(::SysAllocStringLen(win::Wide(text.data()), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(m_b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const noexcept { return m_b; }
  explicit operator bool() const noexcept { return m_b != nullptr; }

 private:
  BSTR m_b;
};

template <typename T>
struct ComRelease {
  void operator()(T* p) const noexcept {
    if (p) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// One VARIANT as the service's record: the type code, the 8-byte value field
// as it stands, and the text or text array it owns.
Variant FromVariant(const VARIANT& v) {
  Variant out;
  out.vt = v.vt;
  if (v.vt == VT_BSTR) {
    out.text = FromBstr(v.bstrVal);
    return out;
  }
  if (v.vt == (VT_ARRAY | VT_BSTR)) {
    out.arrayAccessible = false;
    SAFEARRAY* array = v.parray;
    LONG lower = 0, upper = -1;
    if (!array || ::SafeArrayGetLBound(array, 1, &lower) != S_OK || ::SafeArrayGetUBound(array, 1, &upper) != S_OK) {
      return out;
    }
    BSTR* data = nullptr;
    if (::SafeArrayAccessData(array, reinterpret_cast<void**>(&data)) != S_OK) return out;
    out.arrayAccessible = true;
    for (LONG i = 0; i + lower <= upper; ++i) out.texts.push_back(FromBstr(data[i]));
    ::SafeArrayUnaccessData(array);
    return out;
  }
  if (v.vt & (VT_ARRAY | VT_BYREF)) return out;
  static_assert(sizeof(v.llVal) == 8);
  std::memcpy(&out.bits, &v.llVal, sizeof(out.bits));
  // Narrow integers: keep the value's own bytes, the rest zero.
  switch (v.vt) {
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
      out.bits &= 0xFFFFu;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
      out.bits &= 0xFFFFFFFFu;
      break;
    case VT_I1:
    case VT_UI1:
      out.bits &= 0xFFu;
      break;
    default:
      break;
  }
  return out;
}

class Win32WmiEnumerator final : public WmiEnumerator {
 public:
  explicit Win32WmiEnumerator(IEnumWbemClassObject* e) : m_enum(e) {}

  bool Next(WmiClassObject* out) override {
    WmiNext r;
    while ((r = NextWithin(out, kSliceMs)) == WmiNext::kTimedOut) {
    }
    return r == WmiNext::kObject;
  }

  WmiNext NextWithin(WmiClassObject* out, std::uint32_t timeoutMs) override {
    IWbemClassObject* raw = nullptr;
    ULONG returned = 0;
    const LONG timeout = static_cast<LONG>(timeoutMs < 0x7FFFFFFFu ? timeoutMs : 0x7FFFFFFFu);
    const HRESULT hr = m_enum->Next(timeout, 1, &raw, &returned);
    if (hr == WBEM_S_TIMEDOUT && returned == 0) return WmiNext::kTimedOut;
    if (FAILED(hr) || returned == 0 || !raw) return WmiNext::kEnd;
    ComPtr<IWbemClassObject> object(raw);
    WmiClassObject record;
    Read(object.get(), WBEM_FLAG_NONSYSTEM_ONLY, &record.properties);
    Read(object.get(), WBEM_FLAG_SYSTEM_ONLY, &record.systemProperties);
    if (out) *out = std::move(record);
    return WmiNext::kObject;
  }

 private:
  static constexpr std::uint32_t kSliceMs = 250;

  // The names of system properties start with "__". Wine ignores the
  // enumeration's system/non-system flag, so the names are checked too.
  static void Read(IWbemClassObject* object, long flags, std::vector<std::pair<std::u16string, Variant>>* into) {
    const bool wantSystem = flags == WBEM_FLAG_SYSTEM_ONLY;
    if (FAILED(object->BeginEnumeration(flags))) return;
    for (;;) {
      BSTR name = nullptr;
      VARIANT value;
      ::VariantInit(&value);
      if (object->Next(0, &name, &value, nullptr, nullptr) != WBEM_S_NO_ERROR) {
        ::SysFreeString(name);
        ::VariantClear(&value);
        break;
      }
      std::u16string text = FromBstr(name);
      if ((text.rfind(u"__", 0) == 0) == wantSystem) into->emplace_back(std::move(text), FromVariant(value));
      ::SysFreeString(name);
      ::VariantClear(&value);
    }
    object->EndEnumeration();
  }

  ComPtr<IEnumWbemClassObject> m_enum;
};

class Win32WmiServices final : public WmiServices {
 public:
  explicit Win32WmiServices(IWbemServices* s) : m_services(s) {}

  bool SetProxyBlanket() override {
    return SUCCEEDED(::CoSetProxyBlanket(m_services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
  }

  bool ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t flags,
                 std::unique_ptr<WmiEnumerator>* out) override {
    // WMI speaks WQL only; another language is refused here, as the service
    // would refuse it.
    if (language.size() != 3 || (language[0] | 0x20) != u'w' || (language[1] | 0x20) != u'q' ||
        (language[2] | 0x20) != u'l') {
      return false;
    }
    Bstr lang(language), text(query);
    if (!lang || !text) return false;
    IEnumWbemClassObject* raw = nullptr;
    if (FAILED(m_services->ExecQuery(lang.get(), text.get(), flags, nullptr, &raw)) || !raw) return false;
    auto enumerator = std::make_unique<Win32WmiEnumerator>(raw);
    if (out) *out = std::move(enumerator);
    return true;
  }

 private:
  ComPtr<IWbemServices> m_services;
};

class Win32WmiLocator final : public WmiLocator {
 public:
  explicit Win32WmiLocator(IWbemLocator* l) : m_locator(l) {}

  std::unique_ptr<WmiServices> ConnectServer(std::u16string_view ns) override {
    Bstr name(ns);
    if (!name) return nullptr;
    IWbemServices* raw = nullptr;
    if (FAILED(m_locator->ConnectServer(name.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &raw)) || !raw) {
      return nullptr;
    }
    return std::make_unique<Win32WmiServices>(raw);
  }

 private:
  ComPtr<IWbemLocator> m_locator;
};

thread_local int t_apartmentDepth = 0;

}  // namespace

ApartmentResult ApartmentInitialize(Apartment model) noexcept {
  const DWORD flags =
      model == Apartment::kMultiThreaded ? (COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE) : COINIT_APARTMENTTHREADED;
  const HRESULT hr = ::CoInitializeEx(nullptr, flags);
  if (hr == S_OK || hr == S_FALSE) {
    ++t_apartmentDepth;
    return hr == S_OK ? kApartmentOk : kApartmentAlready;
  }
  return kApartmentChangedMode;
}

void ApartmentUninitialize() noexcept {
  if (t_apartmentDepth == 0) return;
  --t_apartmentDepth;
  ::CoUninitialize();
}

int ApartmentDepth() noexcept { return t_apartmentDepth; }

std::unique_ptr<WmiLocator> CreateWmiLocator() {
  IWbemLocator* raw = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&raw))) ||
      !raw) {
    return nullptr;
  }
  return std::make_unique<Win32WmiLocator>(raw);
}

DateConversion VariantDateToUnixTime(double oleDate, std::int64_t* seconds) noexcept {
  USHORT dosDate = 0, dosTime = 0;
  if (!std::isfinite(oleDate) || !::VariantTimeToDosDateTime(oleDate, &dosDate, &dosTime)) return kDateNotConvertible;
  std::tm tm{};
  tm.tm_sec = (dosTime & 0x1F) * 2;
  tm.tm_min = (dosTime >> 5) & 0x3F;
  tm.tm_hour = (dosTime >> 11) & 0x1F;
  tm.tm_mday = dosDate & 0x1F;
  tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  tm.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  tm.tm_isdst = -1;
  const __time64_t t = ::_mktime64(&tm);
  if (t == -1) return kDateInvalidCalendar;
  *seconds = static_cast<std::int64_t>(t);
  return kDateOk;
}

bool FormatLocalTimeOfDay(std::int64_t seconds, std::u16string* out) {
  const __time64_t t = seconds;
  std::tm tm{};
  if (::_localtime64_s(&tm, &t) != 0) return false;
  wchar_t buf[32];
  const std::size_t n = std::wcsftime(buf, 32, L"%H:%M:%S", &tm);
  *out = win::FromWide(buf, n);
  return true;
}

}  // namespace gat::platform
