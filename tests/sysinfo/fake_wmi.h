#pragma once
// A scripted WMI provider for the query-layer and profile tests: classes
// answer with the objects a test stores, and failures can be injected.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/wmi_provider.h"
#include "sysinfo/wmi.h"

namespace gat::testing {

struct FakeWmi {
  std::mutex mutex;
  std::map<std::u16string, std::vector<platform::WmiClassObject>> classes;  // by query text
  bool connectFails = false;
  int execFailures = 0;  // the next N ExecQuery calls fail
  int throwAfter = -1;   // Next() throws after this many objects (-1: never)
  int hangAfter = -1;    // no object comes after this many (-1: never); NextWithin times out
  std::atomic<int> timedOutWaits{0};
  std::atomic<int> locatorsCreated{0};
  std::atomic<int> queries{0};

  void Set(const std::u16string& cls, std::vector<platform::WmiClassObject> objects) {
    std::lock_guard<std::mutex> lock(mutex);
    classes[u"SELECT * FROM " + cls] = std::move(objects);
  }
};

inline platform::WmiClassObject Obj(std::vector<std::pair<std::u16string, platform::Variant>> props,
                                    std::u16string path = {}) {
  platform::WmiClassObject o;
  o.properties = std::move(props);
  o.systemProperties.emplace_back(u"__CLASS", platform::Variant::Bstr(u"Test"));
  o.systemProperties.emplace_back(u"__PATH", path.empty() ? platform::Variant{} : platform::Variant::Bstr(path));
  return o;
}
inline std::pair<std::u16string, platform::Variant> Text(std::u16string n, std::u16string v) {
  return {std::move(n), platform::Variant::Bstr(std::move(v))};
}
inline std::pair<std::u16string, platform::Variant> Int(std::u16string n, std::int32_t v) {
  return {std::move(n), platform::Variant::I4(v)};
}

class FakeEnumerator final : public platform::WmiEnumerator {
 public:
  FakeEnumerator(std::vector<platform::WmiClassObject> objects, int throwAfter, int hangAfter = -1,
                 std::atomic<int>* timedOut = nullptr)
      : m_objects(std::move(objects)), m_throwAfter(throwAfter), m_hangAfter(hangAfter), m_timedOut(timedOut) {}
  platform::WmiNext NextWithin(platform::WmiClassObject* out, std::uint32_t timeoutMs) override {
    if (m_hangAfter >= 0 && static_cast<int>(m_next) >= m_hangAfter) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      if (m_timedOut) ++*m_timedOut;
      return platform::WmiNext::kTimedOut;
    }
    return Next(out) ? platform::WmiNext::kObject : platform::WmiNext::kEnd;
  }
  bool Next(platform::WmiClassObject* out) override {
    if (m_throwAfter >= 0 && static_cast<int>(m_next) == m_throwAfter) throw std::runtime_error("provider fault");
    if (m_next >= m_objects.size()) return false;
    *out = m_objects[m_next++];
    return true;
  }

 private:
  std::vector<platform::WmiClassObject> m_objects;
  std::size_t m_next = 0;
  int m_throwAfter;
  int m_hangAfter;
  std::atomic<int>* m_timedOut;
};

class FakeServices final : public platform::WmiServices {
 public:
  explicit FakeServices(FakeWmi& w) : m_w(w) {}
  bool SetProxyBlanket() override { return true; }
  bool ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t flags,
                 std::unique_ptr<platform::WmiEnumerator>* out) override {
    std::lock_guard<std::mutex> lock(m_w.mutex);
    ++m_w.queries;
    if (language != u"WQL" || flags != 0x30) return false;
    if (m_w.execFailures > 0) {
      --m_w.execFailures;
      return false;
    }
    auto it = m_w.classes.find(std::u16string(query));
    std::vector<platform::WmiClassObject> objects;
    if (it != m_w.classes.end()) objects = it->second;
    *out = std::make_unique<FakeEnumerator>(std::move(objects), m_w.throwAfter, m_w.hangAfter, &m_w.timedOutWaits);
    return true;
  }

 private:
  FakeWmi& m_w;
};

class FakeLocator final : public platform::WmiLocator {
 public:
  explicit FakeLocator(FakeWmi& w) : m_w(w) {}
  std::unique_ptr<platform::WmiServices> ConnectServer(std::u16string_view ns) override {
    if (m_w.connectFails || ns != u"ROOT\\CIMV2") return nullptr;
    return std::make_unique<FakeServices>(m_w);
  }

 private:
  FakeWmi& m_w;
};

// Installs a fake for the lifetime of the object.
class ScopedFakeWmi {
 public:
  ScopedFakeWmi() {
    SetWmiLocatorFactory([this] {
      ++wmi.locatorsCreated;
      return std::unique_ptr<platform::WmiLocator>(new FakeLocator(wmi));
    });
  }
  ~ScopedFakeWmi() { SetWmiLocatorFactory({}); }
  FakeWmi wmi;
};

}  // namespace gat::testing
