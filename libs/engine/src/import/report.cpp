/*
 * Turns an import report and its records into JSON objects, with the report's lists built from the
 * per-record conversions. Some keys are written even when their list is empty, others only when
 * there is something to tell, so a reader must treat a missing key as an empty list or false.
 * RunTally::take_in counts from this JSON.
 */
#include <engine/import/report.hpp>

namespace vm::engine::import {
namespace {

json::Value ids_json(const std::vector<catalog::PhotoId>& ids) {
    json::Array out;
    out.reserve(ids.size());
    for (const auto id : ids) out.emplace_back(id.value);
    return out;
}

template <class T>
json::Value list_json(const std::vector<T>& records) {
    json::Array out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(to_json(r));
    return out;
}

}  // namespace

json::Value to_json(const Duplicate& duplicate) {
    json::Object o;
    o.set("path", duplicate.path);
    // The key stays present as null when no catalog photo is known; RunTally::take_in collects
    // only whole numbers here and passes over null.
    o.set("existing", duplicate.existing ? json::Value(duplicate.existing->value) : json::Value(nullptr));
    o.set("reason", duplicate.reason);
    if (duplicate.existing_deleted) o.set("existingDeleted", true);
    return o;
}

json::Value to_json(const Moved& moved) {
    json::Object o;
    o.set("from", moved.from);
    o.set("to", moved.to);
    if (!moved.sidecars.empty()) {
        json::Array sidecars;
        for (const auto& s : moved.sidecars) sidecars.emplace_back(s);
        o.set("sidecars", std::move(sidecars));
    }
    return o;
}

json::Value to_json(const Kept& kept) {
    json::Object o;
    o.set("path", kept.path);
    o.set("reason", kept.reason);
    return o;
}

json::Value to_json(const ImportReport& report) {
    json::Object o;
    // Imported, duplicates and failed appear even when empty; restored, moved, kept and damaged
    // are left out then.
    o.set("imported", ids_json(report.imported));
    o.set("duplicates", list_json(report.duplicates));
    if (!report.restored.empty()) o.set("restored", ids_json(report.restored));
    if (!report.moved.empty()) o.set("moved", list_json(report.moved));
    if (!report.kept.empty()) o.set("kept", list_json(report.kept));
    json::Array failed;
    failed.reserve(report.failed.size());
    // Each failure becomes a two-element array, path first and message second, rather than an
    // object.
    for (const auto& [path, message] : report.failed) failed.emplace_back(json::Array{path, message});
    o.set("failed", std::move(failed));
    if (!report.damaged.empty()) {
        json::Array damaged;
        damaged.reserve(report.damaged.size());
        for (const auto& [path, why] : report.damaged) damaged.emplace_back(json::Array{path, why});
        o.set("damaged", std::move(damaged));
    }
    o.set("scanned", report.scanned);
    o.set("sidecars", report.sidecars);
    return o;
}

}  // namespace vm::engine::import
