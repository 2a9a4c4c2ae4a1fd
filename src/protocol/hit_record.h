#pragma once
// The hit record: one Measurement Protocol hit as the tracker describes it
// before it is rendered. A record is a hit type and an ordered map from a
// parameter key to a UTF-16 value. Producers (the interface operations, the
// session and keep-alive logic, the system-profile report) fill it; the queue
// holds it; the sender renders it (payload.h) and destroys it.
//
// A key that is absent and a key whose value is empty are treated alike by
// every renderer: the parameter is left out. Plain value type, no locking.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>
#include <utility>

namespace gat {

// Hit types. The numbering is fixed: producers and renderer agree on it.
// 6 and every value above 11 render no hit part, like HitNone.
enum HitType : std::uint32_t {
  HitNone = 0,            // the no-hit record; the sender skips it
  HitAppView = 1,         // page view (keep-alive, application view)
  HitEvent = 2,           // event
  HitPageView = 3,        // page view with the page the host named
  HitTransaction = 4,     // ecommerce transaction
  HitItem = 5,            // ecommerce item
  HitSessionStart = 7,    // page view that starts the session
  HitSessionEnd = 8,      // page view that ends the session
  HitException = 9,       // exception
  HitSystemProfile = 10,  // page view with screen, language and custom dimensions
  HitAppInfo = 11,        // page view with application name, id, version, installer id
};

// Keys of HitRecord::params (scoped: HitParam::Page). 8, 10, 11 and 28 have
// no name: a record may carry them, no hit type renders them.
enum class HitParam : int {
  Page = 0,                   // "&dp=" of "/" + value, encoded
  Language = 1,               // "&ul=", as is (system profile)
  AppName = 2,                // "&an=", encoded
  AppId = 3,                  // "&aid=", encoded
  AppVersion = 4,             // "&av=", encoded
  AppInstallerId = 5,         // "&aiid=", encoded
  Dimension1 = 6,             // "&cd1=", encoded
  Dimension2 = 7,             // "&cd2="
  Dimension3 = 9,             // "&cd3="
  Dimension5 = 12,            // "&cd5="
  Dimension6 = 13,            // "&cd6="
  Dimension4 = 14,            // "&cd4="
  Dimension12 = 15,           // "&cd12="
  Dimension7 = 16,            // "&cd7="
  ScreenResolution = 17,      // "&sr=", as is (system profile)
  Dimension8 = 18,            // "&cd8="
  Dimension9 = 19,            // "&cd9="
  Dimension10 = 20,           // "&cd10="
  Dimension11 = 21,           // "&cd11="
  Value = 22,                 // "&ev=" (event), "&tr=" (transaction), as is
  Category = 23,              // "&ec=" (event), "&ti=" (transaction, item), encoded
  Label = 24,                 // "&el=" (event), "&in=" (item), encoded
  Action = 25,                // "&ea=" (event), "&ta=" (transaction, item), encoded
  ItemPrice = 26,             // "&ip=", as is
  ItemQuantity = 27,          // "&iq=", as is
  ExceptionFatal = 29,        // "&exf=", encoded
  ExceptionDescription = 30,  // "&exd=", encoded
  // The same slots under the names of their role in a purchase (transaction
  // and item records): one key, two names.
  TransactionId = Category,  // "&ti="
  Affiliation = Action,      // "&ta="
  Revenue = Value,           // "&tr=" (transaction)
  ItemName = Label,          // "&in=" (item)
};

// Keys of the tracker's session-parameter map: a key space of its own.
// All twelve values are URL-encoded when rendered (scoped: SessionParam::Version).
enum class SessionParam : int {
  Version = 0,             // "v=" (no leading "&")
  TrackingId = 1,          // "&tid="
  AnonymizeIp = 2,         // "&aip="; "&aip=1" when absent or empty
  DataSource = 3,          // "&ds="
  ClientId = 4,            // "&cid="
  UserId = 5,              // "&uid="
  CampaignSource = 6,      // "&cs="
  CampaignName = 7,        // "&cn="
  CampaignMedium = 8,      // "&cm="
  ContentDescription = 9,  // "&cd="
  ScreenResolution = 10,   // "&sr="
  UserLanguage = 11,       // "&ul="
};

// An ordered map from a key number to its value: the record's parameters
// and the tracker's session parameters. A sorted vector rather than a tree:
// a record holds a handful of keys, so one allocation instead of one per
// key, and rendering walks contiguous memory. The subset of std::map used
// here behaves as std::map's does (emplace keeps an existing entry,
// operator[] inserts an empty value).
class ParamMap {
 public:
  using value_type = std::pair<int, std::u16string>;
  using Storage = std::vector<value_type>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  ParamMap() = default;
  ParamMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) emplace(entry.first, entry.second);
  }

  const_iterator begin() const noexcept { return m_entries.begin(); }
  const_iterator end() const noexcept { return m_entries.end(); }
  iterator begin() noexcept { return m_entries.begin(); }
  iterator end() noexcept { return m_entries.end(); }
  std::size_t size() const noexcept { return m_entries.size(); }
  bool empty() const noexcept { return m_entries.empty(); }
  void clear() noexcept { m_entries.clear(); }

  const_iterator lower_bound(int key) const noexcept {
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const value_type& e, int k) { return e.first < k; });
  }
  iterator lower_bound(int key) noexcept {
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const value_type& e, int k) { return e.first < k; });
  }
  const_iterator find(int key) const noexcept {
    auto it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  iterator find(int key) noexcept {
    auto it = lower_bound(key);
    return it != end() && it->first == key ? it : end();
  }
  std::size_t count(int key) const noexcept { return find(key) != end() ? 1 : 0; }

  // Adds key = value unless key is present; the entry and whether it was added.
  template <class V>
  std::pair<iterator, bool> emplace(int key, V&& value) {
    auto it = lower_bound(key);
    if (it != end() && it->first == key) return {it, false};
    Reserve();
    it = m_entries.emplace(lower_bound(key), key, std::u16string(std::forward<V>(value)));
    return {it, true};
  }
  std::u16string& operator[](int key) { return emplace(key, std::u16string()).first->second; }
  std::size_t erase(int key) {
    auto it = find(key);
    if (it == end()) return 0;
    m_entries.erase(it);
    return 1;
  }

  friend bool operator==(const ParamMap& a, const ParamMap& b) { return a.m_entries == b.m_entries; }

 private:
  void Reserve() {
    if (m_entries.capacity() == 0) m_entries.reserve(6);
  }
  Storage m_entries;
};

constexpr int Key(HitParam p) noexcept { return static_cast<int>(p); }
constexpr int Key(SessionParam p) noexcept { return static_cast<int>(p); }

// The value under key, or nullptr when the key is absent.
inline const std::u16string* Find(const ParamMap& map, int key) noexcept {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

struct HitRecord {
  HitType type = HitNone;
  ParamMap params;
  // When the hit was recorded (Unix time, microseconds; 0: not noted): the
  // sender dates a hit that waited for consent from it.
  std::int64_t recordedMicros = 0;

  HitRecord() = default;
  explicit HitRecord(HitType t) : type(t) {}
  HitRecord(HitType t, ParamMap p) : type(t), params(std::move(p)) {}

  // Stores value under key, replacing what was there.
  void Set(HitParam key, std::u16string value) { params[Key(key)] = std::move(value); }
  // The value under key; nullptr when the key is absent.
  const std::u16string* Find(HitParam key) const noexcept { return gat::Find(params, Key(key)); }
  const std::u16string* Find(int key) const noexcept { return gat::Find(params, key); }
};

}  // namespace gat
