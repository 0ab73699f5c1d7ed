#pragma once
// Preparing an export batch on the thread that owns the session: each photo's output name, size,
// metadata and work (a render job to encode, a copy of the original with its sidecar packet, or a
// DNG conversion), all sharing one guard of the library's originals. The prepared list holds no
// reference to the session and runs on any one thread.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/export/batch.hpp>
#include <formats/export/options.hpp>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::exports {

// One photo, `sequence` counted from 1 within the batch: "no such photo", "{} is a generated demo
// photo: it has no original file to export" for "original" or "dng" without a file, or the render
// job's error text.
base::expected<PreparedExport, std::string> prepare_guarded(Session& session, catalog::PhotoId id,
                                                            const formats::exports::ExportOptions& options,
                                                            std::uint64_t sequence,
                                                            std::shared_ptr<const OriginalGuard> guard);
// Every photo of `ids` in order with one shared guard; the first failure ends preparation.
base::expected<std::vector<PreparedExport>, std::string> prepare_batch(
    Session& session, std::span<const catalog::PhotoId> ids, const formats::exports::ExportOptions& options);
// prepare_batch, then run_batch stopping at the first failing photo, never cancelled. Nothing is
// written when preparation fails.
base::expected<std::vector<PhotoResult>, std::string> export_batch(
    Session& session, std::span<const catalog::PhotoId> ids, const formats::exports::ExportOptions& options,
    const Destination& destination, const FileWriter& writer, const Exists& exists);

}  // namespace vm::engine::exports
