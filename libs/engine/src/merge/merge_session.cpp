// The session's side of a merge: checking the photos and building the job, and bringing the merged
// DNG into the library.

#include <fmt/format.h>

#include <atomic>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <catalog/stacks.hpp>
#include <engine/import/place.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/probed_photo.hpp>
#include <engine/import/stale_temps.hpp>
#include <engine/merge/merge_job.hpp>
#include <engine/merge/merge_outputs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/probe.hpp>
#include <span>

#include "import/new_photo_files.hpp"

namespace vm::engine {

namespace {

constexpr std::uint64_t kPreviewSize = 1024;
constexpr std::string_view kImportLabel = "Import";
constexpr std::string_view kStackLabel = "Stack with Sources";

namespace fs = std::filesystem;

// Adds the merged file, to be found at `path`, to the library as the new photo `id`, probed from its bytes
// as an import probes a file: one undo step. The one place the merged file enters the library.
Expected<catalog::PhotoId> add_merged_file(Session& s, catalog::PhotoId id, const std::string& path,
                                           std::span<const std::uint8_t> bytes) {
    // Probing works on the bytes in memory because the file is still under its temporary name and
    // `path` is only where it is due to go.
    auto info = preview::files::probe_bytes(path, bytes);
    if (!info)
        return base::unexpected(EngineError::message(fmt::format(
            "the merged file {} could not be imported: [(\"{}\", \"{}\")]", path, path, info.error())));
    catalog::Photo p = import::probed_photo(*info, id, path, std::filesystem::path(path).filename().string(),
                                            s.now(), &s.catalog());
    if (auto r = s.commit(kImportLabel, catalog::Op{catalog::Op::AddPhoto{std::move(p)}}); !r)
        return base::unexpected(r.error());
    return id;
}

}  // namespace

// Builds the job without reading a photo's contents. The photos keep the order of ids, which
// matters later: the first one names the output, and bracketed panoramas group consecutive photos.
Expected<merge::MergeJob> Session::plan_merge(const merge::MergeOptions& options,
                                              const merge::JobFlags& flags,
                                              const std::vector<catalog::PhotoId>& ids, bool preview) {
    merge::MergeJob job;
    for (const catalog::PhotoId id : ids) {
        auto photo = catalog_.photo(id);
        if (!photo)
            return base::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id).message()));
        const std::string* path = photo->source.path();
        if (path == nullptr)
            return base::unexpected(EngineError::message(
                fmt::format("{} is a demo photo; Photo Merge needs photo files", photo->file_name)));
        job.photos.emplace_back(id, *path);
    }
    // Counted after the lookups, so an unknown or demo photo is reported ahead of a selection that
    // is too small.
    const std::size_t minimum = merge::min_photos(options.kind);
    if (job.photos.size() < minimum)
        return base::unexpected(
            EngineError::message(fmt::format("select at least {} photos to merge", minimum)));
    // Left unset for a full merge; its presence is what makes MergeJob::run render a preview.
    if (preview) job.preview_size = kPreviewSize;
    job.options = options;
    job.read = &merge::read_whole_file;
    job.auto_settings = flags.auto_settings;
    job.stack = flags.stack;
    job.show_overlay = flags.show_overlay;
    return job;
}

// Brings the finished DNG into the library: stage the bytes, add the photo, give the file its
// final name, then stack, select, tone and crop as asked. The later steps need the photo to exist,
// and the crop must follow the automatic tone.
Expected<json::Value> Session::finish_merge(const merge::MergeJob& job, merge::MergeOutput result) {
    if (job.photos.empty()) return base::unexpected(EngineError::message("nothing merged"));
    const std::string& first = job.photos.front().second;
    const std::string_view word = merge::name_word(job.options.kind);
    const fs::path folder = fs::path(first).parent_path();
    const auto write_failed = [&](const std::string& why) {
        return base::unexpected(
            EngineError::message(fmt::format("could not write the merged DNG next to {}: {}", first, why)));
    };
    // The file waits under a temporary name, planned to wait for the photo naming it, until the library
    // has saved that photo.
    import_move::sweep_stale_temps_once(folder);
    // This view points into result.dng, which therefore has to stay unmoved while bytes is in use;
    // its size is read again for the report.
    const std::span<const std::uint8_t> bytes(result.dng.data(), result.dng.size());
    import_move::NameSource names = merge::output_names(first, word);
    std::optional<fs::path> final_name = import_move::first_free(names);
    if (!final_name) return write_failed("no free file name");
    // The id is taken before the file is planned because the ticket waits for exactly this photo;
    // add_merged_file must then store the photo under the same id.
    const catalog::PhotoId new_id = new_photo_id();
    auto planned = placer()->plan(*final_name, placing::Waits::new_photo(new_id));
    if (!planned) return write_failed(planned.error());
    auto ticket = std::make_shared<placing::Ticket>(std::move(*planned));
    // The bytes go to the ticket's temporary path, so a failed write happens before the catalog
    // has been touched.
    if (auto staged = import_move::stage_bytes(
            ticket->temp(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        !staged)
        return write_failed(staged.error().text);
    import_move::NewPhotoFiles files(*this);
    auto added = add_merged_file(*this, new_id, base::utf8_lossy(final_name->native()), bytes);
    if (!added) return base::unexpected(added.error());
    // The name source goes along with the ticket, so naming is not tied to the one candidate
    // picked above.
    files.add(std::move(ticket), *added, std::move(names));
    auto named = files.name_all();
    if (!named) return write_failed(named.error().to_string());
    // The reported path comes from what name_all returned, not from the planned final_name. One
    // file was added, so front() is its name.
    const std::string path = base::utf8_lossy(named->front().native());
    const catalog::PhotoId id = *added;
    if (job.stack) {
        std::vector<catalog::PhotoId> sources;
        sources.reserve(job.photos.size());
        for (const auto& frame : job.photos) sources.push_back(frame.first);
        // When no stacking operation comes back, the step is skipped and the merge still succeeds;
        // a failed commit ends the call with its error.
        if (auto op = catalog::stack_with_ops(catalog_, id, sources))
            if (auto r = commit(kStackLabel, std::move(*op)); !r) return base::unexpected(r.error());
    }
    // Selected first because develop.auto below receives an empty object that names no photo.
    selection_.set(Selection::single(id));
    if (job.auto_settings)
        if (auto r = execute("develop.auto", json::Value(json::Object{})); !r)
            return base::unexpected(r.error());
    if (result.crop) {
        if (auto photo = catalog_.photo(id)) {
            // The photo is looked up again so that settings just made by develop.auto are kept and
            // only the crop rectangle changes. A photo without settings starts from the defaults.
            develop::DevelopSettings settings = photo->develop ? *photo->develop : develop::DevelopSettings{};
            const auto& c = *result.crop;
            // Converts origin and size to corners: {0.25, 0, 0.5, 1} becomes {0.25, 0, 0.75, 1}.
            settings.crop.geometry.rect = {c[0], c[1], c[0] + c[2], c[1] + c[3]};
            if (auto r = set_develop(id, std::move(settings), "Auto Crop"); !r)
                return base::unexpected(r.error());
        }
    }
    // The merge's own details form the base, and id, path and bytes are set on top. Anything but
    // an object is replaced by an empty one so that as_object can be used.
    json::Value report = result.info.is_object() ? std::move(result.info) : json::Value(json::Object{});
    report.as_object().set("id", json::Value(id.value));
    report.as_object().set("path", json::Value(path));
    report.as_object().set("bytes", json::Value(static_cast<std::uint64_t>(result.dng.size())));
    return report;
}

}  // namespace vm::engine
