#pragma once
// The identity routines the tracker calls, declared apart from identity.h:
// identity.h brings in the registry's declarations, whose Win32 error
// numbers clash with the wait service's (platform/wait.h) in one unit.
#include <string>

namespace gat {

class TrackerConfig;

// Sets config.m_clientId (see identity.h, which declares it too).
void LoadClientId(TrackerConfig& config);

// The same for a module path and user id given apart: the client id stored
// for modulePath, or a new one derived from userId and stored.
std::u16string LoadClientIdFor(const std::u16string& modulePath, const std::u16string& userId);

// The user id for productName (see identity.h).
std::u16string GetUserId(const std::u16string& productName);

}  // namespace gat
