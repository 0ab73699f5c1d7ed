/*
 * Turns the journal's append and snapshot statistics into JSON objects with camelCase keys; the
 * statistics object nests the last snapshot's timing through the other overload.
 */
#include <catalog/journal.hpp>
#include <engine/store/persist_json.hpp>

namespace vm::engine {

json::Value to_value(const catalog::SnapshotTiming& timing) {
    json::Value v = json::Value::object();
    v.set("serializeMs", timing.serialize_ms);
    v.set("writeSyncMs", timing.write_sync_ms);
    v.set("resetMs", timing.reset_ms);
    v.set("totalMs", timing.total_ms);
    v.set("blockingMs", timing.blocking_ms);
    v.set("background", timing.background);
    v.set("bytes", timing.bytes);
    v.set("records", timing.records);
    return v;
}

json::Value to_value(const catalog::PersistStats& stats) {
    json::Value v = json::Value::object();
    v.set("appends", stats.appends);
    v.set("lastAppendMs", stats.last_append_ms);
    v.set("maxAppendMs", stats.max_append_ms);
    v.set("snapshots", stats.snapshots);
    // The key is set even when there is no last snapshot: it then holds a default-constructed
    // json::Value, so a reader meets the same keys either way.
    v.set("lastSnapshot", stats.last_snapshot ? to_value(*stats.last_snapshot) : json::Value());
    v.set("maxSnapshotMs", stats.max_snapshot_ms);
    v.set("maxBlockingMs", stats.max_blocking_ms);
    v.set("snapshotRunning", stats.snapshot_running);
    v.set("failedSnapshots", stats.failed_snapshots);
    return v;
}

}  // namespace vm::engine
