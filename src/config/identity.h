#pragma once
// Anonymous identity of a tracker: the machine id, the user id and the client
// id, derived from MD5 digests and kept across runs in the registry store
// (platform/registry.h).
//
// - Machine id: value "ID" under kMachineIdKey at the machine store
//   (HKEY_CLASSES_ROOT), or under kUserMachineIdKey at the user's store
//   when the machine store cannot be written. Cached for the process.
// - User id: MD5 text of the machine id and the product name. Not stored;
//   cached for the process when asked for with an empty product name.
// - Client id: UUID-shaped text stored as "CID" under kClientIdKeyPrefix +
//   Md5Text(module path) at both stores.
//
// Every function may be called from any thread: filling the machine-id cache
// is serialised by a lock, the user-id computation by a busy flag.
// LoadClientId writes only into the record it is given; the caller guards it.
// Registry failures read as empty values and writes that fail are skipped.
//
// Several processes may start at once on a store without ids: an id is
// created in one step per store (stored only if absent, then read back), so
// that all of them end with the first one's. A store that another process
// keeps locked is waited for once per call (the accesses share one
// platform::RegistryWaitScope); past that wait it counts as unreadable, but
// never as unwritable: no fallback id is stored because of it, and an id
// made then is used without being stored (the machine id is then not
// cached, so the next tracker reads the store again).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/client_id.h"
#include "platform/network_adapters.h"
#include "platform/registry.h"

namespace gat {

class TrackerConfig;

inline constexpr char16_t kMachineIdKey[] = u"CLSID\\{11E7B631-8B1D-48e5-81B8-C2C15F39711A}";
inline constexpr char16_t kUserMachineIdKey[] = u"SOFTWARE\\Classes\\CLSID\\{11E7B631-8B1D-48e5-81B8-C2C15F39711A}";
inline constexpr char16_t kClientIdKeyPrefix[] = u"CLSID\\{8BF0126F-A5B7-4720-ABB2-2414A0AF5474}\\";
inline constexpr char16_t kMachineIdValue[] = u"ID";
inline constexpr char16_t kClientIdValue[] = u"CID";

// MD5 of text's UTF-8 bytes as 32 lower-case hexadecimal digits (empty only
// if the digest itself is unavailable).
std::u16string Md5Text(std::u16string_view text);

// The stored machine id, or a new one created and stored.
std::u16string GetMachineId();

// The user id for productName; with an empty name, for the executable's
// "ProductName" (or its file name when it has none).
std::u16string GetUserId(const std::u16string& productName);

// Sets config.m_clientId: the "CID" stored for config.m_modulePath, or a new
// one derived from config.m_userId and the tick count and stored at both
// roots.
void LoadClientId(TrackerConfig& config);

// The UUID-shaped client id derived from userId and tick: the MD5 text of
// "%s%d", "4" at index 12 and "a" at 16, then "-" inserted at 8, 13, 18, 23.
std::u16string MakeClientId(const std::u16string& userId, std::int32_t tick);
// The UUID shape of a 32-digit MD5 text (empty for any other length).
std::u16string ClientIdFromDigest(std::u16string digest);

// One value of an open key as text: REG_SZ as stored, REG_EXPAND_SZ with its
// environment references expanded, REG_DWORD in decimal; empty otherwise.
std::u16string ReadRegistryText(const platform::RegistryKey& key, const std::u16string& valueName);

// Writes valueName = value (REG_SZ) under root\subKey, creating the key if
// needed: 1 when the key already existed, 0 when it was created, -1 when the
// key cannot be created or opened or the value cannot be written.
std::int32_t WriteRegistryText(platform::RegistryRoot root, const std::u16string& subKey,
                               const std::u16string& valueName, const std::u16string& value);

// The parts of a new machine id. Hardware: the first Ethernet adapter with a
// gateway whose first six address bytes add up to more than 32, as
// "00:1A:2B:3C:4D:5E", else "SOMEWHERE". Processor: CPUID leaf 0's ECX and
// EDX as "%08X%08X", else "SOMEBODY".
std::u16string MachineHardwareText(const std::vector<platform::NetworkAdapter>& adapters);
std::u16string MachineProcessorText();

// Test support: forgets the cached machine id and user id. Never called by
// the library.
void ResetIdentityCachesForTesting();

}  // namespace gat
