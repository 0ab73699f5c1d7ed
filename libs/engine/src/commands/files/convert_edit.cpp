// "photo.duplicate" and "photo.reload", the file facts they compare, and the three records of the area.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <engine/commands/files/convert.hpp>
#include <engine/import/place.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/probe.hpp>
#include <engine/import/stale_temps.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <map>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/probe.hpp>

#include "import/new_photo_files.hpp"

namespace vm::engine::cmd::convert {

namespace {

namespace fs = std::filesystem;
using catalog::AlbumId;
using catalog::Op;
using catalog::PhotoId;

constexpr std::string_view kDuplicate = "photo.duplicate";
constexpr std::string_view kDuplicateLabel = "Duplicate";
constexpr std::string_view kReloadLabel = "Reload Changed Files";
// The first numbered duplicate name: "{stem}-copy-2{ext}".
constexpr std::uint64_t kFirstNumbered = 2;

std::string text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

// "{stem}-copy{ext}", then "{stem}-copy-{n}{ext}" from n = 2.
fs::path copy_candidate(const fs::path& folder, const std::string& stem, const std::string& ext,
                        std::uint64_t n) {
    if (n < kFirstNumbered) return folder / fmt::format("{}-copy{}", stem, ext);
    return folder / fmt::format("{}-copy-{}{}", stem, n, ext);
}

// A duplicate of the original planned beside it: the first free duplicate name, planned to wait for the
// photo `id` under the placer's temporary name. Given up, it removes what was staged under it.
struct BesideCopy {
    std::shared_ptr<placing::Ticket> ticket;
    fs::path name;
    import_move::NameSource next;
};

base::expected<BesideCopy, std::string> plan_beside(Session& s, const std::string& source, PhotoId id) {
    const fs::path src(source);
    const std::string stem = src.has_stem() ? text(src.stem()) : std::string("photo");
    const std::string ext = src.has_extension() ? text(src.extension()) : std::string();
    const fs::path folder = src.parent_path();
    import_move::sweep_stale_temps_once(folder);
    import_move::NameSource names = [folder, stem, ext, n = std::uint64_t{1}]() mutable {
        const fs::path candidate = copy_candidate(folder, stem, ext, n);
        n = n < kFirstNumbered ? kFirstNumbered : n + 1;
        return std::optional<fs::path>(candidate);
    };
    std::optional<fs::path> name = import_move::first_free(names);
    if (!name) return base::unexpected(fmt::format("{}: no free file name", source));
    auto planned = s.placer()->plan(*name, placing::Waits::new_photo(id));
    if (!planned) return base::unexpected(fmt::format("{}: {}", source, planned.error()));
    return BesideCopy{std::make_shared<placing::Ticket>(std::move(*planned)), std::move(*name),
                      std::move(names)};
}

// The original copied under the planned temporary name, verified byte for byte. Touches only files.
base::expected<void, std::string> stage_beside(const std::string& source, const BesideCopy& copy) {
    if (auto staged = import_move::stage_copy(fs::path(source), copy.ticket->temp(), std::nullopt); !staged)
        return base::unexpected(fmt::format("{}: {}", source, staged.error().text));
    return {};
}

catalog::Photo duplicate_record(const catalog::Photo& original, PhotoId id, const fs::path& path) {
    catalog::Photo p = original;
    p.id = id;
    p.source = catalog::Source::file(text(path));
    p.file_name = path.has_filename() ? text(path.filename()) : std::string();
    if (p.content_hash) p.content_hash = fmt::format("{}:dup{}", *p.content_hash, id.value);
    p.copy_of.reset();
    p.copy_name.reset();
    p.history.clear();
    std::erase_if(p.versions, [](const catalog::Version& v) { return v.auto_; });
    return p;
}

// The metadata with the camera fields the catalog lacks taken from the file.
catalog::Meta filled(catalog::Meta meta, const catalog::Meta& file) {
    if (meta.camera.empty()) meta.camera = file.camera;
    // A record from before make and model were kept apart takes them from the file naming its camera.
    if (meta.make.empty() && meta.model.empty() && meta.camera == file.camera) {
        meta.make = file.make;
        meta.model = file.model;
    }
    if (meta.lens.empty()) meta.lens = file.lens;
    if (meta.shutter.empty()) meta.shutter = file.shutter;
    if (!meta.focal_mm) meta.focal_mm = file.focal_mm;
    if (!meta.aperture) meta.aperture = file.aperture;
    if (!meta.iso) meta.iso = file.iso;
    if (!meta.gps) meta.gps = file.gps;
    return meta;
}

// {key: [ids]}
json::Value id_list(std::string_view key, const std::vector<PhotoId>& ids) {
    json::Array list;
    list.reserve(ids.size());
    for (PhotoId id : ids) list.emplace_back(id.value);
    json::Value out = json::Value::object();
    out.set(std::string(key), json::Value(std::move(list)));
    return out;
}

}  // namespace

std::optional<Op> content_op(PhotoId id, const catalog::Photo& photo, const preview::ProbeInfo& probe) {
    std::optional<std::string> hash;
    if (!probe.content_hash.empty()) hash = probe.content_hash;
    if (hash == photo.content_hash && probe.file_size == photo.file_size && probe.width == photo.width &&
        probe.height == photo.height && probe.preview_only == photo.preview_only)
        return std::nullopt;
    return Op{
        Op::SetContent{id, probe.width, probe.height, probe.file_size, std::move(hash), probe.preview_only}};
}

namespace {

// The record of a photo whose file can no longer be read: no content hash, so that no picture cached
// under the old content (previews, thumbnails, renders, in memory or on disk) is found for it again, and
// the size the file has now; nothing when it holds these already.
std::optional<Op> unread_op(PhotoId id, const catalog::Photo& photo, std::uint64_t file_size) {
    if (!photo.content_hash && photo.file_size == file_size) return std::nullopt;
    return Op{Op::SetContent{id, photo.width, photo.height, file_size, std::nullopt, photo.preview_only}};
}

}  // namespace

namespace {

// One photo's duplicate: the photo and its file, the id of the photo its copy makes and the copy planned
// beside it (staged once the work has run).
struct Duplicated {
    PhotoId id;
    std::string source;
    PhotoId new_id;
    BesideCopy copy;
};

// What a duplicate reads of the session before its copies are made, and what its work leaves: the photos
// in order up to the first that cannot be duplicated, and why that one cannot (the command stops there,
// keeping what it made before).
struct DuplicatePlan {
    std::vector<Duplicated> photos;
    std::optional<std::string> stop;
};

// The photos to duplicate and their files. A file that no reader would hold is refused before anything
// of it is copied.
DuplicatePlan plan_duplicates(Session& s, const json::Value& p) {
    DuplicatePlan plan;
    for (PhotoId id : s.targets(p)) {
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        const std::string* source = photo->source.path();
        if (!source) {
            plan.stop = "a generated demo photo has no file to duplicate";
            break;
        }
        std::error_code ec;
        const std::uint64_t size = fs::file_size(*source, ec);
        if (!ec)
            if (auto fits = preview::memory::fits_whole_file(text(fs::path(*source).filename()), size);
                !fits) {
                plan.stop = std::move(fits.error());
                break;
            }
        const PhotoId new_id = s.new_photo_id();
        auto planned = plan_beside(s, *source, new_id);
        if (!planned) {
            plan.stop = std::move(planned.error());
            break;
        }
        plan.photos.push_back(Duplicated{id, *source, new_id, std::move(*planned)});
    }
    return plan;
}

// The copies, in order, up to the first that fails. Touches only files.
void copy_all(DuplicatePlan& plan) {
    for (std::size_t i = 0; i < plan.photos.size(); ++i) {
        if (auto staged = stage_beside(plan.photos[i].source, plan.photos[i].copy); !staged) {
            plan.stop = std::move(staged.error());
            plan.photos.erase(plan.photos.begin() + static_cast<std::ptrdiff_t>(i), plan.photos.end());
            return;
        }
    }
}

// The photos of the copies made, with their albums, as one undo step, each copy named once its photo is
// saved. A photo removed while its copy was made is left out, and its copy with it.
CommandResult add_duplicates(Session& s, DuplicatePlan& plan) {
    std::vector<Op> ops;
    std::vector<PhotoId> made;
    // The plain albums' photo lists as this command leaves them.
    std::map<AlbumId, std::vector<PhotoId>> lists;
    // The copies take their names once the photos naming them are saved.
    import_move::NewPhotoFiles files(s);
    for (Duplicated& one : plan.photos) {
        auto photo = s.catalog().photo(one.id);
        if (!photo) continue;
        const PhotoId new_id = one.new_id;
        ops.push_back(Op{Op::AddPhoto{duplicate_record(*photo, new_id, one.copy.name)}});
        files.add(std::move(one.copy.ticket), new_id, std::move(one.copy.next));
        for (const auto& [album_id, album] : s.catalog().albums) {
            if (album.smart || album.folder) continue;
            auto list = lists.find(album_id);
            const std::vector<PhotoId>& now = list == lists.end() ? album.photos : list->second;
            if (std::find(now.begin(), now.end(), one.id) == now.end()) continue;
            if (list == lists.end()) list = lists.emplace(album_id, album.photos).first;
            list->second.push_back(new_id);
            ops.push_back(Op{Op::SetAlbumPhotos{album_id, list->second}});
        }
        made.push_back(new_id);
    }
    if (!ops.empty()) {
        if (auto r = s.commit(kDuplicateLabel, Op{Op::Batch{std::move(ops)}}); !r)
            return base::unexpected(r.error());
        if (auto named = files.name_all(); !named) return base::unexpected(named.error());
    }
    if (plan.stop) return base::unexpected(bad(kDuplicate, std::move(*plan.stop)));
    if (!made.empty()) s.select(Selection{made, made.back()});
    return id_list("ids", made);
}

// The copies are made off the frame thread; the plan is shared by the work and the step that ends it.
Expected<OffFrameWork> prepare_duplicate(Session& s, const json::Value& p) {
    auto plan = std::make_shared<DuplicatePlan>(plan_duplicates(s, p));
    return OffFrameWork([plan]() -> FrameFinish {
        copy_all(*plan);
        return [plan](Session& session) { return add_duplicates(session, *plan); };
    });
}

}  // namespace

CommandResult duplicate(Session& s, const json::Value& p) {
    auto work = prepare_duplicate(s, p);
    if (!work) return base::unexpected(std::move(work.error()));
    return (*work)()(s);
}

CommandResult reload(Session& s, const json::Value& p) {
    std::vector<PhotoId> kept;
    std::vector<fs::path> paths;
    for (PhotoId id : s.targets(p)) {
        auto photo = s.catalog().photo(id);
        if (!photo || !photo->source.is_file()) continue;
        kept.push_back(id);
        paths.emplace_back(*photo->source.path());
    }
    // Without the session's prober nothing can be read: no file facts are known, so none is recorded.
    std::vector<import::ProbeResult> probed;
    if (const auto& prober = s.media().prober(); prober && !kept.empty()) {
        import::ScanProgress progress;
        const import::Prober probe = *prober;
        probed = import::probe_all(&probe, paths, progress);
    }
    std::vector<Op> ops;
    std::vector<PhotoId> reloaded;
    // The files that could not be read: "{path}: {reason}". Their pictures in the caches are of a file
    // that is no longer there, so they are dropped as a changed file's are.
    std::vector<std::string> unreadable;
    std::vector<PhotoId> dropped;
    for (std::size_t i = 0; i < probed.size(); ++i) {
        const PhotoId id = kept[i];
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        if (!probed[i]) {
            unreadable.push_back(fmt::format("{}: {}", text(paths[i]), probed[i].error()));
            // A file that is not there (an unplugged drive) keeps its cached pictures: they are what shows
            // while it is offline. One that is there and cannot be read no longer holds what they show.
            std::error_code ec;
            const std::uint64_t now = fs::file_size(paths[i], ec);
            if (ec) continue;
            for (const auto& [other, record] : s.catalog().photos) {
                if (other != id && record->copy_of != id) continue;
                dropped.push_back(other);
                if (auto forget = unread_op(other, *record, now)) ops.push_back(std::move(*forget));
            }
            continue;
        }
        const preview::ProbeInfo& info = *probed[i];
        // A cut raw is still shown: the probe says how much of it the file holds, for it and its copies.
        if (info.damaged || s.media().damage(id))
            for (const auto& [other, record] : s.catalog().photos)
                if (other == id || record->copy_of == id) s.media().note_damage(other, info.damaged);
        std::vector<Op> facts;
        if (catalog::Meta meta = filled(photo->meta, info.meta); !(meta == photo->meta))
            facts.push_back(Op{Op::SetMeta{id, std::move(meta)}});
        if (!photo->captured && info.captured) facts.push_back(Op{Op::SetCaptured{id, info.captured}});
        auto content = content_op(id, *photo, info);
        if (!content && facts.empty()) continue;
        if (content) ops.push_back(std::move(*content));
        for (auto& op : facts) ops.push_back(std::move(op));
        if (content)
            for (const auto& [copy_id, copy] : s.catalog().photos) {
                if (copy->copy_of != id) continue;
                if (auto own = content_op(copy_id, *copy, info)) ops.push_back(std::move(*own));
                reloaded.push_back(copy_id);
            }
        reloaded.push_back(id);
    }
    for (PhotoId id : reloaded) s.media().forget(id);
    for (PhotoId id : dropped) s.media().forget(id);
    Expected<void> committed;
    if (!ops.empty()) committed = s.commit(kReloadLabel, Op{Op::Batch{std::move(ops)}});
    if (!committed) return base::unexpected(std::move(committed.error()));
    if (!unreadable.empty())
        return base::unexpected(
            EngineError::message(fmt::format(kReloadFailedFormat, fmt::join(unreadable, kReasonSeparator))));
    return id_list("reloaded", reloaded);
}

std::vector<CommandSpec> edit_specs() {
    return {
        {.name = "photo.duplicate",
         .title = "Duplicate",
         .menu = {"Photo"},
         .params = "{ids?} — copy each photo's file next to it (`-copy`) and add it with the same settings, "
                   "metadata and albums (a real file, unlike a virtual copy) → {ids}",
         .available = &has_selection,
         .run = &duplicate,
         .journal = true,
         .defer = {.kind = Defer::Kind::files_off_frame, .prepare = &prepare_duplicate}},
        {.name = "photo.reload",
         .title = "Reload from Disk",
         .menu = {"Photo"},
         .params = "{ids?} — re-read photos whose files changed on disk (e.g. saved by an external editor), "
                   "or raws shown from their embedded preview that can be decoded now; camera fields the "
                   "catalog lacks are filled in → {reloaded}; a file that can't be read is an error naming "
                   "it, and its cached pictures are dropped",
         .available = &has_selection,
         .run = &reload,
         .journal = true},
        {.name = "photo.editExternal",
         .title = "Edit Copy for External Editor",
         .params =
             "{colorSpace?: adobeRgb (default) | proPhoto | displayP3 | srgb, dir?} — render the active "
             "photo with its edits as a 16-bit TIFF `<name>-Edit.tif` next to it, add it stacked on the "
             "original and select it → {path, id, original} (the app then opens it in the external editor)",
         .available = &has_active,
         .run = &edit_external,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::convert
