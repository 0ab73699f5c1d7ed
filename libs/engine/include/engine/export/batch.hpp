#pragma once
// Running an export batch: each photo's bytes produced, its final name settled against existing
// files and the batch's other files by the conflict policy, every path checked against the library's
// originals, the files written, one result per photo (its JSON form the commands' replies).

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/export/writer.hpp>
#include <engine/session/originals.hpp>
#include <filesystem>
#include <formats/export/options.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::exports {

struct Destination {
    std::string dir;                  // may be empty: names relative to the working folder
    std::optional<std::string> file;  // an exact path for a batch of one photo
    // The open library's folder: every path of the batch inside it is refused.
    std::optional<std::filesystem::path> library = std::nullopt;
};

// What one photo produces before it is written.
struct Exported {
    std::string file_name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> sidecars;  // (extension, bytes), beside the main file
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::string> metadata_left_out = {};  // metadata fields the file could not carry
};

// One photo of a batch: its prepared name, the shared guard and the work that produces its bytes.
struct PreparedExport {
    std::string file_name;
    std::function<base::expected<Exported, std::string>()> run;
    std::shared_ptr<const OriginalGuard> guard;
    catalog::PhotoId photo;
    // The memory the photo's work holds at once (`preview::memory::photo_work_bytes`: its decoded source
    // and its render's `render_bytes`); 0 when not known (a file copied or converted as it is).
    std::uint64_t bytes = 0;
};

// What became of one photo of a batch.
struct PhotoResult {
    enum class Kind : std::uint8_t {
        Written,  // `path` and its `sidecars` written
        Skipped,  // a file was in place at `path`
        Failed,   // `error`, for the photo `photo` whose output file was `file`
    };
    Kind kind = Kind::Written;
    std::string path;
    std::vector<std::string> sidecars;
    std::uint64_t bytes = 0;  // of the main file
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::string> metadata_left_out;  // metadata fields the file could not carry
    std::string error;
    std::string file;
    catalog::PhotoId photo;

    // Written: {"bytes", "height", "metadataLeftOut" (when any), "path", "sidecars", "width"}; skipped:
    // {"skipped": path}; failed: {"error", "file", "photo"}.
    json::Value to_json() const;
};

// The results in their JSON form, in order.
json::Value results_json(const std::vector<PhotoResult>& results);

// Photos a batch produces at once on a machine with `cores` processors, under a memory budget of
// `budget` bytes, when the largest photo's work holds `largest` bytes: enough photos to keep the
// processors busy (one photo's render keeps about `kThreadsPerPhoto` of them busy, its decode and
// encode running on one) and at least two, so that one photo's serial stretches overlap another's
// work, held to what the work's share of the budget holds beside each other
// (`preview::memory::photos_side_by_side`, never fewer than one). Two when `largest` is 0 (not known).
inline constexpr std::size_t kMinInFlight = 2;
inline constexpr unsigned kThreadsPerPhoto = 2;
std::size_t photos_in_flight(unsigned cores, std::uint64_t budget, std::uint64_t largest);

// Called before each photo with the number handled so far and its prepared name; false cancels.
using Progress = std::function<bool(std::size_t index, const std::string& file_name)>;

// Runs the batch (see the header comment). With `stop_on_error` the first failing photo ends the
// run with its message; otherwise it becomes a failed result. Cancelling keeps the results so far.
// The next photo's bytes are produced on a worker while one photo is placed; names, files, results
// and the callbacks, all on the calling thread, come out as one photo after the other, and a photo
// produced ahead of a cancel or a stop is dropped. A fault while producing a photo, or memory that
// cannot be had, fails that photo like any other failure; every photo not written is logged.
base::expected<std::vector<PhotoResult>, std::string> run_batch(
    std::vector<PreparedExport> prepared, const formats::exports::ExportOptions& options,
    const Destination& destination, const FileWriter& writer, const Exists& exists, bool stop_on_error,
    const Progress& progress);

// Creates the parent folders, then writes through the crash-safe writer: replacing by rename, or
// (with `replace` false) placing under the name only when nothing is there.
base::expected<void, WriteFailure> write_with(const std::string& path, std::string_view bytes, bool sync,
                                              bool replace);
base::expected<void, WriteFailure> write_file(const std::string& path, std::string_view bytes, bool replace);

// Whether something exists at `path`, following symbolic links.
bool path_exists(const std::string& path);

}  // namespace vm::engine::exports
