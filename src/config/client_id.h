#pragma once
// The identity routine the tracker calls, declared apart from identity.h:
// identity.h brings in the registry's declarations, whose Win32 error
// numbers clash with the wait service's (platform/wait.h) in one unit.
namespace gat {

class TrackerConfig;

// Sets config.m_clientId (see identity.h, which declares it too).
void LoadClientId(TrackerConfig& config);

}  // namespace gat
