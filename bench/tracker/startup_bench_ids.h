#pragma once
// The identity steps of bench_startup (startup_bench_ids.cpp).
#include <memory>
#include <string>

namespace gat::bench {

// ResetIdentityCachesForTesting.
void ForgetIdentityCaches();
// A settings record read as the tracker reads it (settings, version
// resource, ids).
std::shared_ptr<void> MakeSettingsRecord();
// The ids of start-up on that record: the user id (with the machine id) and
// the client id, loaded twice as the record and the tracker each load it.
std::u16string LoadIds(const std::shared_ptr<void>& record);

}  // namespace gat::bench
