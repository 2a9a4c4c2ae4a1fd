#include "config/identity.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <vector>

#include "config/tracker_config.h"
#include "platform/clock.h"
#include "platform/cpuid.h"
#include "platform/environment.h"
#include "platform/md5.h"
#include "platform/network_adapters.h"
#include "text/utf16.h"

namespace gat {
namespace {

using platform::RegistryKey;
using platform::RegistryRoot;

constexpr std::size_t kFirstTextBufferUnits = 16383;
constexpr std::size_t kTextBufferGrowthUnits = 4096;
// Larger stored texts are not identifiers; they read as empty rather than
// exhaust memory.
constexpr std::size_t kMaxTextBufferUnits = std::size_t{1} << 24;

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

struct MachineIdCache {
  std::mutex lock;
  std::u16string value;
};
MachineIdCache& MachineCache() {
  static MachineIdCache cache;
  return cache;
}

struct UserIdCache {
  std::u16string value;
  std::atomic<bool> holdsValue{false};
  std::atomic_flag busy;
};
UserIdCache& UserCache() {
  static UserIdCache cache;
  return cache;
}

}  // namespace

std::u16string MachineHardwareText(const std::vector<platform::NetworkAdapter>& adapters) {
  for (const platform::NetworkAdapter& adapter : adapters) {
    if (adapter.type != platform::kAdapterTypeEthernet || adapter.gateway.empty()) continue;
    unsigned sum = 0;
    for (int i = 0; i < 6; ++i) sum += adapter.address[i];
    if (sum <= 32) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", adapter.address[0], adapter.address[1],
                  adapter.address[2], adapter.address[3], adapter.address[4], adapter.address[5]);
    return Ascii(text);
  }
  return u"SOMEWHERE";
}

std::u16string MachineProcessorText() {
  platform::CpuidRegisters regs;
  if (!platform::Cpuid(0, 0, &regs)) return u"SOMEBODY";
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIX32 "%08" PRIX32, regs.ecx, regs.edx);
  const std::u16string result = Ascii(text);
  return result.empty() ? std::u16string(u"SOMEBODY") : result;
}

namespace {

std::u16string TimeText() {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 "_%" PRIu32, platform::UnixTime(), platform::TickCount());
  return Ascii(text);
}

// Marks *busy when rc says the store was locked by another connection.
void NoteBusy(std::int32_t rc, bool* busy) {
  if (rc == platform::kErrorBusy && busy != nullptr) *busy = true;
}

// A REG_SZ or REG_EXPAND_SZ value's text as stored; empty when it cannot be
// read or fills the buffer to its last two units.
std::u16string ReadStoredText(const RegistryKey& key, const std::u16string& valueName, bool* busy) {
  std::vector<char16_t> buffer(kFirstTextBufferUnits);
  std::uint32_t bytes = 0;
  for (;;) {
    bytes = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
    const std::int32_t rc = platform::RegQueryValue(key, valueName, nullptr, buffer.data(), &bytes);
    if (rc == platform::kErrorSuccess) break;
    NoteBusy(rc, busy);
    if (rc != platform::kErrorMoreData) return {};
    // Grow in steps of 4096 units up to the first size that holds the data.
    const std::size_t neededUnits = (static_cast<std::size_t>(bytes) + 1) / 2;
    std::size_t units = buffer.size() + kTextBufferGrowthUnits;
    if (neededUnits > units)
      units += (neededUnits - units + kTextBufferGrowthUnits - 1) / kTextBufferGrowthUnits * kTextBufferGrowthUnits;
    if (units > kMaxTextBufferUnits) return {};
    buffer.assign(units, 0);
  }
  const std::size_t n = bytes / 2;
  if (n >= buffer.size() - 2) return {};
  std::u16string text(buffer.data(), n);
  const std::size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

std::u16string ReadText(const RegistryKey& key, const std::u16string& valueName, bool* busy);

// One value read from a store: its text, whether the key opened, and whether
// the store was only locked by another connection (and may hold a value).
struct StoredText {
  std::u16string text;
  bool opened = false;
  bool busy = false;
};

StoredText ReadKeyText(RegistryRoot root, const std::u16string& subKey, const std::u16string& name) {
  StoredText result;
  RegistryKey key;
  const std::int32_t rc = platform::RegOpenKey(root, subKey, platform::kKeyRead, &key);
  NoteBusy(rc, &result.busy);
  result.opened = rc == platform::kErrorSuccess;
  if (result.opened) result.text = ReadText(key, name, &result.busy);
  return result;
}

// Read or create in one step: stores candidate as name under root\subKey
// unless a value is there already, then reads back what the key holds, so
// that processes racing on an empty store all end with the first one's id.
// Empty when the store cannot be written; *busy tells a store that was
// only locked.
std::u16string StoreOrReadBack(RegistryRoot root, const std::u16string& subKey, const std::u16string& name,
                               const std::u16string& candidate, bool* busy) {
  if (candidate.size() >= 0x7FFFFFFFu / 2) return {};
  RegistryKey key;
  std::int32_t rc =
      platform::RegCreateKey(root, subKey, platform::kKeyAllAccess | platform::kKeyWow64_32Key, &key, nullptr);
  NoteBusy(rc, busy);
  if (rc != platform::kErrorSuccess) return {};
  const auto bytes = static_cast<std::uint32_t>(2 * candidate.size() + 2);
  rc = platform::RegSetValueIfAbsent(key, name, platform::kRegSz, candidate.c_str(), bytes);
  NoteBusy(rc, busy);
  if (rc != platform::kErrorSuccess && rc != platform::kErrorAlreadyExists) return {};
  return ReadText(key, name, busy);
}

// The machine id, and whether it may be kept for the process: not when the
// machine store was locked (its id may differ from what was found), nor
// when the id could be stored nowhere; the next tracker reads again.
std::u16string MachineId(bool* lasting) {
  MachineIdCache& cache = MachineCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  *lasting = true;
  if (!cache.value.empty()) return cache.value;

  const platform::RegistryWaitScope wait;
  const StoredText machine = ReadKeyText(RegistryRoot::kClassesRoot, kMachineIdKey, kMachineIdValue);
  std::u16string id = machine.text;
  if (id.empty()) id = ReadKeyText(RegistryRoot::kCurrentUser, kUserMachineIdKey, kMachineIdValue).text;
  if (id.empty()) {
    const std::u16string candidate =
        Md5Text(MachineHardwareText(platform::EnumerateNetworkAdapters()) + MachineProcessorText() + TimeText());
    bool machineBusy = machine.busy;
    if (!machineBusy)
      id = StoreOrReadBack(RegistryRoot::kClassesRoot, kMachineIdKey, kMachineIdValue, candidate, &machineBusy);
    // The user's store takes the id when the machine store cannot be
    // written, never because it was only busy: that would fork the identity.
    bool userBusy = false;
    if (id.empty() && !machineBusy)
      id = StoreOrReadBack(RegistryRoot::kCurrentUser, kUserMachineIdKey, kMachineIdValue, candidate, &userBusy);
    if (id.empty()) {
      *lasting = false;
      return candidate;
    }
  }
  if (machine.busy) {
    *lasting = false;
    return id;
  }
  cache.value = id;
  return id;
}

}  // namespace

std::u16string Md5Text(std::u16string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  std::uint8_t digest[platform::kMd5DigestBytes];
  if (!platform::Md5Digest(utf8.data(), utf8.size(), digest)) return {};
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(2 * platform::kMd5DigestBytes);
  for (std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::u16string GetMachineId() {
  bool lasting = false;
  return MachineId(&lasting);
}

std::u16string GetUserId(const std::u16string& productName) {
  bool lasting = false;
  const std::u16string machineId = MachineId(&lasting);
  UserIdCache& cache = UserCache();
  if (productName.empty() && cache.holdsValue.load(std::memory_order_acquire)) return cache.value;

  while (cache.busy.test_and_set(std::memory_order_acquire)) platform::SleepMs(10);
  std::u16string name = productName;
  if (name.empty()) {
    const std::u16string exe = GetExecutablePath();
    name = ReadVersionString(exe, u"ProductName");
    if (name.empty()) {
      const std::size_t cut = LastPathSeparator(exe);
      name = cut == std::u16string::npos ? exe : exe.substr(cut + 1);
    }
  }
  const std::u16string userId = Md5Text(machineId + name);
  // Filled once: readers that saw holdsValue read the text without a lock.
  // A passing machine id is not kept: the next tracker reads again.
  if (lasting && productName.empty() && !cache.holdsValue.load(std::memory_order_relaxed)) {
    cache.value = userId;
    cache.holdsValue.store(true, std::memory_order_release);
  }
  cache.busy.clear(std::memory_order_release);
  return userId;
}

void ResetIdentityCachesForTesting() {
  {
    MachineIdCache& machine = MachineCache();
    std::lock_guard<std::mutex> guard(machine.lock);
    machine.value.clear();
  }
  UserIdCache& user = UserCache();
  while (user.busy.test_and_set(std::memory_order_acquire)) platform::SleepMs(1);
  user.holdsValue.store(false, std::memory_order_relaxed);
  user.value.clear();
  user.busy.clear(std::memory_order_release);
}

std::u16string MakeClientId(const std::u16string& userId, std::int32_t tick) {
  char number[16];
  std::snprintf(number, sizeof number, "%" PRId32, tick);
  return ClientIdFromDigest(Md5Text(userId + Ascii(number)));
}

std::u16string ClientIdFromDigest(std::u16string digest) {
  if (digest.size() != 2 * platform::kMd5DigestBytes) return {};
  digest[12] = u'4';
  digest[16] = u'a';
  for (std::size_t at : {8, 13, 18, 23}) digest.insert(at, 1, u'-');
  return digest;
}

void LoadClientId(TrackerConfig& config) { config.m_clientId = LoadClientIdFor(config.m_modulePath, config.m_userId); }

std::u16string LoadClientIdFor(const std::u16string& modulePath, const std::u16string& userId) {
  const platform::RegistryWaitScope wait;
  const std::u16string key = kClientIdKeyPrefix + Md5Text(modulePath);
  // The user's store is asked only when the machine store's key does not
  // open, even if that key holds no value.
  const StoredText machine = ReadKeyText(RegistryRoot::kClassesRoot, key, kClientIdValue);
  std::u16string clientId = machine.text;
  if (!machine.opened) clientId = ReadKeyText(RegistryRoot::kCurrentUser, key, kClientIdValue).text;
  if (clientId.empty()) {
    const std::u16string candidate = MakeClientId(userId, static_cast<std::int32_t>(platform::TickCount()));
    bool machineBusy = machine.busy;
    if (!machineBusy)
      clientId = StoreOrReadBack(RegistryRoot::kClassesRoot, key, kClientIdValue, candidate, &machineBusy);
    bool userBusy = false;
    if (!clientId.empty()) {
      // Every process that got here read back the same id: the user's
      // store takes it too.
      WriteRegistryText(RegistryRoot::kCurrentUser, key, kClientIdValue, clientId);
    } else if (!machineBusy) {
      clientId = StoreOrReadBack(RegistryRoot::kCurrentUser, key, kClientIdValue, candidate, &userBusy);
    }
    // Stored nowhere (a busy store is never given a fallback id): this
    // record's alone.
    if (clientId.empty()) clientId = candidate;
  }
  return clientId;
}

std::u16string ReadRegistryText(const RegistryKey& key, const std::u16string& valueName) {
  return ReadText(key, valueName, nullptr);
}

namespace {

std::u16string ReadText(const RegistryKey& key, const std::u16string& valueName, bool* busy) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const std::int32_t rc = platform::RegQueryValue(key, valueName, &type, nullptr, &size);
  NoteBusy(rc, busy);
  if (rc != platform::kErrorSuccess) return {};
  switch (type) {
    case platform::kRegSz:
      return ReadStoredText(key, valueName, busy);
    case platform::kRegExpandSz: {
      const std::u16string text = ReadStoredText(key, valueName, busy);
      const std::uint32_t needed = platform::ExpandEnvironmentStrings(text, nullptr, 0);
      if (needed == 0) return text;
      std::vector<char16_t> expanded(needed, 0);
      if (platform::ExpandEnvironmentStrings(text, expanded.data(), needed) != needed) return text;
      return std::u16string(expanded.data());
    }
    case platform::kRegDword: {
      std::uint32_t value = 0;
      std::uint32_t bytes = sizeof value;
      const std::int32_t read = platform::RegQueryValue(key, valueName, nullptr, &value, &bytes);
      NoteBusy(read, busy);
      if (read == platform::kErrorBusy) return {};
      if (read != platform::kErrorSuccess) value = 0;
      char text[16];
      std::snprintf(text, sizeof text, "%" PRIu32, value);
      return Ascii(text);
    }
    default:
      return {};
  }
}

}  // namespace

std::int32_t WriteRegistryText(RegistryRoot root, const std::u16string& subKey, const std::u16string& valueName,
                               const std::u16string& value) {
  if (value.size() >= 0x7FFFFFFFu / 2) return -1;
  RegistryKey key;
  std::uint32_t disposition = 0;
  if (platform::RegCreateKey(root, subKey, platform::kKeyAllAccess | platform::kKeyWow64_32Key, &key, &disposition) !=
      platform::kErrorSuccess)
    return -1;
  const bool existed = disposition == platform::kRegOpenedExistingKey;
  const auto bytes = static_cast<std::uint32_t>(2 * value.size() + 2);
  const std::int32_t rc = platform::RegSetValue(key, valueName, platform::kRegSz, value.c_str(), bytes);
  key.Close();
  if (rc != platform::kErrorSuccess) return -1;
  return existed ? 1 : 0;
}

}  // namespace gat
