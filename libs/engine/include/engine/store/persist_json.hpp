#pragma once
// The persistence statistics of an open library as value trees, for the query commands: keys
// "appends", "lastAppendMs", "maxAppendMs", "snapshots", "lastSnapshot", "maxSnapshotMs",
// "maxBlockingMs", "snapshotRunning", "failedSnapshots", and for one snapshot "serializeMs",
// "writeSyncMs", "resetMs", "totalMs", "blockingMs", "background", "bytes", "records". Durations are
// floating-point milliseconds, counts and sizes integers. "lastSnapshot" is null until a snapshot
// has completed, as in the catalog's text form.

#include <json/value.hpp>

namespace vm::catalog {
struct SnapshotTiming;
struct PersistStats;
}  // namespace vm::catalog

namespace vm::engine {

json::Value to_value(const catalog::SnapshotTiming& timing);
json::Value to_value(const catalog::PersistStats& stats);

}  // namespace vm::engine
