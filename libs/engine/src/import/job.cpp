#include <fmt/format.h>
#include <sys/stat.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <engine/import/job.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/naming.hpp>
#include <engine/sidecar/read.hpp>
#include <formats/rename/template.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>

#include "messages.hpp"
#include "session/open_library.hpp"
#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

constexpr std::string_view kNoName = "photo";

bool blank(const std::optional<std::string>& s) {
    return !s || base::trim(*s).empty();
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reached through a linked folder: the folder's resolved form differs from its written one.
bool through_linked_folder(const std::filesystem::path& source) {
    std::error_code ec;
    const auto folder = std::filesystem::absolute(source, ec).parent_path().lexically_normal();
    if (ec) return false;
    const auto real = std::filesystem::canonical(folder, ec);
    return !ec && real != folder;
}

}  // namespace

std::string stem_key(std::string_view name) {
    std::string_view stem = name;
    if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0)
        stem = stem.substr(0, dot);
    for (;;) {
        std::size_t digits = 0;
        while (digits < stem.size() && is_ascii_digit(stem[stem.size() - 1 - digits])) ++digits;
        if (digits == 0 || digits == stem.size()) break;
        const std::size_t dash = stem.size() - 1 - digits;
        if (stem[dash] != '-' || dash == 0) break;
        stem = stem.substr(0, dash);
    }
    return base::to_ascii_lower(stem);
}

base::expected<ImportJob, std::string> ImportJob::make(Session& session, const ImportOptions& options) {
    ImportJob job;
    job.options = options;
    const auto* library = OpenLibrary{session}.record();
    const bool open = library != nullptr;
    const bool on_disk = open && library->on_disk;
    if (on_disk) job.library = library->dir;
    job.mode = open && !on_disk ? ImportMode::Add : options.mode;
    if (job.mode == ImportMode::Move && options.local)
        return base::unexpected(std::string("browsing a folder never moves its files"));
    if (!blank(options.destination))
        job.destination = std::filesystem::path(*options.destination);
    else if (job.library)
        job.destination = *job.library / kOriginals;
    if (job.mode != ImportMode::Add && !job.destination)
        return base::unexpected(
            std::string("copying or moving needs a destination folder or an open library"));
    // Nothing is copied or moved into a library folder removed or replaced while open: the path may
    // hold another program's library by now.
    if (job.mode != ImportMode::Add && blank(options.destination) && session.library_folder_gone())
        return base::unexpected(catalog::lock::folder_gone(library->dir).message);
    auto recorded = std::make_shared<import_move::RecordedPaths>();
    for (const auto& [id, photo] : session.catalog().photos)
        if (const auto* path = photo->source.path()) recorded->insert(*path);
    job.recorded_paths = std::move(recorded);
    for (const auto& [id, photo] : session.catalog().photos) {
        if (photo->deleted && options.on_deleted == OnDeleted::Fresh) continue;
        if (const auto* path = photo->source.path()) job.known_paths[*path] = KnownPath{id, photo->local};
        if (photo->content_hash) job.known_hashes[*photo->content_hash] = id;
    }
    // The session's probe results move into the job until the run gives back what is left.
    job.probe_cache = WorkState{session}.take_probe_cache();
    job.now = session.now();
    job.next_seq = options.rename_start == 0 ? 1 : options.rename_start;
    job.probe = preview::files::fs_hooks().prober;
    if (const auto& read_file = WorkState{session}.read_file(); read_file && *read_file)
        job.read_file = *read_file;
    job.sidecar_naming = session.prefs().xmp.naming;
    job.placer = session.placer();
    const std::uint64_t next = session.catalog().next_photo;
    job.handed_out = next == 0 ? 0 : next - 1;
    job.folder_stems = std::make_shared<sidecar::FolderStems>();
    return job;
}

void ImportJob::give_back_probes(Session& session, ImportJob& job) {
    WorkState{session}.give_back_probes(std::move(job.probe_cache));
    job.probe_cache.clear();
}

Expanded ImportJob::expand(ImportJob& job, const std::vector<std::filesystem::path>& paths) {
    auto expanded = expand_within(paths, job.library, kDepthLimit, kEntryLimit);
    job.total->fetch_add(expanded.files.size());
    return expanded;
}

void ImportJob::run_plan(ImportJob& job, Plan& plan, std::vector<PreparedItem>& out,
                         const std::atomic<bool>& cancel) {
    const TransferRun run{job.read_file ? &*job.read_file : nullptr, job.done.get(), &job.known_hashes,
                          job.cores};
    import::run_plan(plan, run, out, cancel);
}

Prepared ImportJob::prepare_files(ImportJob& job, const std::vector<std::filesystem::path>& files,
                                  const std::atomic<bool>& cancel) {
    Prepared prepared;
    Plan plan;
    plan_files(job, files, cancel, prepared, plan, {});
    run_plan(job, plan, prepared.items, cancel);
    return prepared;
}

void ImportJob::plan_files(ImportJob& job, const std::vector<std::filesystem::path>& files,
                           const std::atomic<bool>& cancel, Prepared& prepared, Plan& plan,
                           const EarlierTransfers& earlier) {
    prepared.scanned = files.size();
    auto& items = prepared.items;

    // First pass: paths the library knows.
    std::vector<std::filesystem::path> rest;
    for (const auto& file : files) {
        const auto known = job.known_paths.find(file.native());
        if (known == job.known_paths.end()) {
            rest.push_back(file);
            continue;
        }
        if (!known->second.local || job.options.local) {
            items.emplace_back(Duplicate{known->second.id, path_text(file), "path", false, std::nullopt});
        } else {
            items.emplace_back(Adopt{known->second.id});
            known->second.local = false;
        }
        job.done->fetch_add(1);
    }

    // Probing: cached results first (a file changed since is probed again), the rest together, merged
    // back in order.
    std::vector<std::optional<ProbeResult>> held(rest.size());
    std::vector<std::filesystem::path> to_probe;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        auto cached = job.probe_cache.extract(rest[i].native());
        if (!cached.empty() && unchanged_since_probe(rest[i], cached.mapped()))
            held[i] = std::move(cached.mapped());
        else
            to_probe.push_back(rest[i]);
    }
    ScanProgress own_progress;
    auto fresh = probe_all(job.probe ? &*job.probe : nullptr, to_probe, own_progress, job.cores);
    std::size_t next_fresh = 0;
    for (auto& slot : held)
        if (!slot)
            slot = next_fresh < fresh.size() ? std::move(fresh[next_fresh++])
                                             : base::unexpected(std::string("not probed"));
    // The probes' whole-file reads go back to the system; a plan whose files were all probed before
    // (a dialog's slices, probed by its scan) read nothing, and gives nothing back.
    if (!to_probe.empty()) preview::memory::release();

    // A transfer that would collide with one planned or still under way is planned only once those
    // are done: the earlier ones first, then this plan's own.
    auto pending_with = [&](auto&& same) {
        return std::any_of(plan.transfers.begin(), plan.transfers.end(), same) ||
               (earlier.pending && earlier.pending(same));
    };
    auto settle = [&] {
        if (earlier.settle) earlier.settle();
        run_plan(job, plan, items, cancel);
    };
    const bool adding = job.mode == ImportMode::Add || !job.destination;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (cancel.load()) break;
        const auto& file = rest[i];
        auto& result = *held[i];
        if (!result) {
            base::log::record(base::log::Level::Warn, kLogTarget, "import {}: {}", path_text(file),
                              result.error());
            plan.slots.push_back({PreparedItem(Failed{path_text(file), result.error()})});
            job.done->fetch_add(1);
            continue;
        }
        preview::ProbeInfo info = std::move(*result);
        if (!job.options.local && !info.content_hash.empty()) {
            if (pending_with([&](const Transfer& t) { return t.info.content_hash == info.content_hash; })) {
                settle();
                if (cancel.load()) break;
            }
            if (auto known = job.known_hashes.find(info.content_hash); known != job.known_hashes.end()) {
                plan.slots.push_back({PreparedItem(
                    Duplicate{known->second, path_text(file), "content", false, info.content_hash})});
                job.done->fetch_add(1);
                continue;
            }
        }
        // Sidecar: the file beside it, else (raw files only) the embedded packet; what a picture's own
        // packet says reaches the photo through the probe's metadata.
        std::optional<sidecar::SidecarData> sidecar_data;
        std::optional<std::string> packet;
        // A photo whose stem another photo file of its folder owns (the JPEG of a RAW+JPEG pair) reads
        // only its own full-named sidecar, as the writer and Read Metadata from File do.
        const bool stem_taken = job.folder_stems && job.folder_stems->stem_owned_by_another(file.native());
        // A sidecar that is there but cannot be read, or whose XMP cannot be parsed, is named in the
        // report's `failed` beside the photo, which is imported without it.
        std::string packet_path = path_text(file);
        bool embedded = false;
        auto beside = sidecar::read_packet(file.native(), false, job.sidecar_naming, stem_taken);
        if (!beside) {
            base::log::record(base::log::Level::Warn, kLogTarget, "import {}: {}", path_text(file),
                              beside.error().text());
            plan.slots.push_back({PreparedItem(Failed{beside.error().path, beside.error().why})});
        } else if (*beside) {
            packet = std::move((*beside)->first);
            packet_path = std::move((*beside)->second);
        } else if (info.raw && info.xmp) {
            packet = info.xmp;
            embedded = true;
        }
        if (packet) {
            auto parsed = embedded ? sidecar::parse_embedded(*packet, info.raw)
                                   : sidecar::parse_sidecar(*packet, info.raw);
            if (parsed) {
                sidecar_data = std::move(*parsed);
            } else {
                base::log::record(base::log::Level::Warn, kLogTarget, "import {}: XMP: {}", path_text(file),
                                  parsed.error());
                plan.slots.push_back(
                    {PreparedItem(Failed{packet_path, fmt::format("XMP: {}", parsed.error())})});
            }
        }
        if (!info.captured && sidecar_data && sidecar_data->captured) info.captured = sidecar_data->captured;

        const bool within = !adding && (import_move::inside(file, *job.destination) ||
                                        (job.library && import_move::inside(file, *job.library)));
        if (adding || within) {
            if (job.mode == ImportMode::Move && within)
                plan.slots.push_back({PreparedItem(Kept{path_text(file), std::string(kKeptInside)})});
            // A photo refers to its file by a text path: a name that is not UTF-8 cannot be added in place.
            if (!base::is_utf8(file.native())) {
                plan.slots.push_back({PreparedItem(
                    Failed{path_text(file),
                           "the file's path is not valid UTF-8 text, so it cannot be added where it is; copy "
                           "or move it into the library instead"})});
                job.done->fetch_add(1);
                continue;
            }
            if (!info.content_hash.empty()) job.known_hashes.emplace(info.content_hash, std::nullopt);
            job.done->fetch_add(1);
            auto ready = std::make_unique<ReadyFile>();
            ready->info = std::move(info);
            ready->source = file;
            ready->path = file;
            ready->sidecar = std::move(sidecar_data);
            plan.slots.push_back({PreparedItem(std::move(ready))});
            continue;
        }

        // Planning a transfer.
        const std::string own_name = path_text(file.filename());
        auto photo = catalog::Photo::make(catalog::PhotoId(0), catalog::Source::file(path_text(file)),
                                          own_name, info.format, 0, 0, job.now);
        photo.captured = info.captured;
        photo.meta = info.meta;
        std::optional<std::string> name;
        if (!blank(job.options.rename))
            name = formats::rename::expand(*job.options.rename, photo, job.next_seq++);
        std::filesystem::path folder = *job.destination;
        for (const auto& level : job.options.organize.folders(photo)) folder /= level;
        Transfer transfer;
        transfer.folder_key = base::to_ascii_lower(path_text(folder));
        transfer.stem_key = stem_key(name ? *name : own_name.empty() ? std::string(kNoName) : own_name);
        if (pending_with([&](const Transfer& t) {
                return t.stem_key == transfer.stem_key && t.folder_key == transfer.folder_key;
            })) {
            settle();
            if (cancel.load()) break;
        }
        transfer.moving = job.mode == ImportMode::Move;
        if (transfer.moving) {
            struct stat st {};
            const bool link = ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            // A file reached through a linked folder lies outside the named tree: it is copied, never
            // removed.
            if (link || through_linked_folder(file)) {
                plan.slots.push_back({PreparedItem(Kept{path_text(file), std::string(kKeptLink)})});
                transfer.moving = false;
            }
        } else {
            transfer.to_dng = job.options.dng && info.raw && base::to_ascii_lower(info.format) != "dng";
        }
        transfer.info = std::move(info);
        transfer.name = std::move(name);
        transfer.source = file;
        transfer.folder = std::move(folder);
        transfer.sidecar = std::move(sidecar_data);
        transfer.recorded = job.recorded_paths;
        transfer.placer = job.placer;
        transfer.waits = placing::Waits::new_photo_after(job.handed_out);
        plan.slots.push_back({});
        plan.transfers.push_back(std::move(transfer));
    }
}

}  // namespace vm::engine::import
