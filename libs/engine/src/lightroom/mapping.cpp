// The photo half of the catalog mapping: which library photo each catalog photo is, and the values
// the catalog gives it.
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/lightroom/develop.hpp>
#include <engine/lightroom/mapping.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/read.hpp>
#include <formats/crs.hpp>
#include <raster/par_for.hpp>

#include "apply_run.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::lightroom_catalog {
namespace {

using catalog::Photo;
using catalog::PhotoId;

// Decides for each catalog photo which library record it becomes, lays the catalog's values over
// that record and turns the outcome into catalog operations. translate_ahead may run beforehand on
// worker threads to prepare the develop settings. apply_prepared then sets up one ApplyRun, which
// map_photos fills photo by photo through map_one before collections are mapped and the run is
// committed. The run is the shared state: its maps from paths and source ids to library ids let
// later photos find earlier ones, so originals have to be mapped before their virtual copies.
constexpr std::uint8_t kMaxRating = 5;
// raw_format compares in upper case, so entries added here must be upper case too. A match makes a
// new photo Raw, which changes how its XMP and settings are read.
constexpr std::array<std::string_view, 11> kRawFormats = {"RAW", "DNG", "ARW", "CR2", "CR3", "NEF",
                                                          "NRW", "RAF", "ORF", "RW2", "PEF"};

// Both separators count, whatever system the catalog comes from: C:\pics\a.jpg gives a.jpg. A path
// ending in a separator has no last part, so the whole path is used and the name is not left
// empty.
std::string file_name_of(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = path;
    return base::utf8_lossy(name);
}

// A positive column value in 32 bits (the low bits of the 64-bit number), else 0.
std::uint32_t dimension(const CatalogRow& row, std::string_view column) {
    const std::int64_t n = number_for_job(row, column);
    return n > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)) : 0;
}

// Only the letters a to z are raised, independent of the locale, so dng becomes DNG and is found.
bool raw_format(std::string_view format) {
    std::string upper(format);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return std::find(kRawFormats.begin(), kRawFormats.end(), upper) != kRawFormats.end();
}

// Callers test for null before using the path.
const std::string* file_path(const Photo& photo) {
    return photo.source.path();
}

// Where the catalog photo lands: a record and whether the library holds it already.
struct Found {
    Photo record;
    // Stays false for a record copied from a held photo under a new id, because there is no
    // earlier edit of that record to preserve.
    bool existing = false;
};

// A photo whose file is missing still gets a record, and its path is noted as the catalog spells
// it. Kind, size and name come from the catalog row, not from the file.
Photo new_photo(ApplyRun& run, const CatalogPhoto& p) {
    const PhotoId id = CatalogInPlace{run.session}.new_photo_id();
    if (run.context.missing.contains(normalised(p.path))) run.missing_list.push_back(p.path);
    const CatalogRow& row = p.image;
    Photo photo =
        Photo::make(id, catalog::Source::file(p.path), file_name_of(p.path), text(row, "fileFormat"),
                    dimension(row, "fileWidth"), dimension(row, "fileHeight"), run.now);
    if (raw_format(photo.format)) photo.kind = catalog::MediaKind::Raw;
    return photo;
}

// Needs the master to be mapped already, which the ordering in map_photos provides. A master that
// is not among the mapped photos is an error that ends the import.
Expected<Found> virtual_copy(ApplyRun& run, const CatalogPhoto& p, std::int64_t master) {
    const auto mapped = run.photo_ids.find(master);
    if (mapped == run.photo_ids.end())
        return base::unexpected(error(fmt::format("virtual copy {}: missing master", p.source_id)));
    Photo copy;
    // The record from this run comes first, because it carries the values just applied while the
    // catalog does not have them until the operations are committed.
    if (auto in_run = run.run_photos.find(mapped->second); in_run != run.run_photos.end())
        copy = in_run->second;
    else if (auto held = run.session.catalog().photo(mapped->second))
        copy = *held;
    else
        return base::unexpected(error("virtual copy master is unavailable"));
    // The copy starts with all the master's values; a new id and the link to the master make it a
    // photo of its own.
    copy.id = run.session.new_photo_id();
    copy.copy_of = mapped->second;
    const Cell* name = p.image.find("copyName");
    // A copy name that is absent or not text becomes empty, so the copy does not keep the
    // copy_name taken over with the master's record.
    const auto* name_text = name ? std::get_if<std::string>(name) : nullptr;
    copy.copy_name = name_text ? *name_text : std::string();
    return Found{std::move(copy), false};
}

// Tries the sources from most to least certain: the index of earlier imports, the master for a
// virtual copy, the path, a duplicate found by the file import, and at last a new record.
Expected<Found> find_photo(ApplyRun& run, const CatalogPhoto& p, std::int64_t master) {
    const catalog::Catalog& cat = run.session.catalog();
    const std::string path = normalised(p.path);
    if (auto known = run.context.index.photos.find(identity(run.catalog.source, p));
        known != run.context.index.photos.end()) {
        if (auto held = cat.photo(PhotoId(known->second))) {
            const std::string* source = file_path(*held);
            // An index entry counts only while the held photo still has the catalog's path. If
            // either side has moved, the search goes on below instead of writing to a photo of
            // another file.
            if (source && normalised(*source) == path) return Found{*held, true};
        }
    }
    // This has to come before the path lookup: a virtual copy carries its master's path here and
    // would otherwise be taken for the master itself.
    if (master != 0) return virtual_copy(run, p, master);
    if (auto by_path = run.path_index.find(path); by_path != run.path_index.end())
        if (auto held = cat.photo(by_path->second)) return Found{*held, true};
    // The library holds the same photo under another path. The new record starts with that photo's
    // values but gets its own id, path and file name, so the held one is left unchanged.
    if (auto dup = run.duplicate_index.find(path); dup != run.duplicate_index.end()) {
        if (auto held = cat.photo(dup->second)) {
            Photo record = *held;
            record.id = CatalogInPlace{run.session}.new_photo_id();
            record.source = catalog::Source::file(p.path);
            record.file_name = file_name_of(p.path);
            return Found{std::move(record), false};
        }
    }
    return Found{new_photo(run, p), false};
}

// XMP that cannot be parsed costs a warning and leaves the record as it was; the import continues
// with the row's values.
void apply_xmp(ApplyRun& run, const CatalogPhoto& p, Photo& record) {
    if (p.xmp.empty()) return;
    auto data = sidecar::parse_sidecar(p.xmp, record.kind == catalog::MediaKind::Raw);
    if (!data) {
        run.warnings.push_back(fmt::format("image {} XMP: {}", p.source_id, data.error()));
        return;
    }
    if (data->develop_patch) strip_xmp_sentinels(*data->develop_patch);
    sidecar::merge_into(record, *data, run.now);
}

// Runs after the XMP, so the row wins where both give a value. Rating, flag and label are
// overwritten even by an empty row, while capture time and keywords are replaced only when the
// catalog has some.
void apply_row_values(ApplyRun& run, const CatalogPhoto& p, Photo& record) {
    const CatalogRow& row = p.image;
    const std::int64_t rating = number_for_job(row, "rating");
    // The clamp comes before the narrowing, so 7 becomes 5 and -1 becomes 0 instead of wrapping to
    // 255.
    record.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(rating, 0, kMaxRating));
    const std::int64_t pick = number_for_job(row, "pick");
    record.flag = pick == 1 ? catalog::Flag::Pick : pick == -1 ? catalog::Flag::Reject : catalog::Flag::None;
    record.label = run.session.catalog().label_from_name(text(row, "colorLabels"));
    if (std::string captured = text(row, "captureTime"); !captured.empty())
        record.captured = std::move(captured);
    if (!p.keywords.empty()) record.meta.keywords = p.keywords;
}

// The kind a library photo of `format` gets.
formats::crs::PhotoKind kind_of_format(std::string_view format) {
    // Has to agree with the kind new_photo sets. If the two differed, the settings translated
    // ahead would not fit and would be translated again at commit.
    return raw_format(format) ? formats::crs::PhotoKind::Raw : formats::crs::PhotoKind::NotRaw;
}

// Translates the catalog's settings on top of the record's current ones. A failure adds a warning
// and leaves the develop settings as they were.
void apply_settings(ApplyRun& run, const CatalogPhoto& p, Photo& record) {
    if (p.settings.empty()) return;
    const auto kind = record.kind == catalog::MediaKind::Raw ? formats::crs::PhotoKind::Raw
                                                             : formats::crs::PhotoKind::NotRaw;
    const auto width = static_cast<double>(record.width), height = static_cast<double>(record.height);
    const develop::DevelopSettings current = record.develop ? *record.develop : develop::DevelopSettings{};
    const TranslatedSettings* ahead = p.translated.get();
    // The translation made ahead assumed the row's kind and size and blank settings. It is reused
    // only if the record agrees on all of them; a held photo of 6000 by 4000 against a row of 4000
    // by 6000, or develop values already merged from XMP, means translating again.
    const bool fits = ahead != nullptr && ahead->kind == kind && ahead->width == width &&
                      ahead->height == height && current == develop::DevelopSettings{};
    Result<CatalogDevelop> made = fits ? ahead->made : develop_from_catalog(p, current, kind, width, height);
    if (!made) {
        run.warnings.push_back(std::move(made.error()));
        return;
    }
    record.develop = catalog::make_settings(std::move(made->settings));
    // The stamp also matters to later imports: map_one takes a photo with an edited time as one
    // whose develop settings may have to be preserved.
    record.edited = run.now;
    if (!made->unmapped.empty()) run.unmapped[p.source_id] = std::move(made->unmapped);
}

// A new photo is added whole. A held one gets separate operations for the values the catalog
// supplies, so its source, name and size are not touched.
void push_ops(ApplyRun& run, Photo record, bool held) {
    if (!held) {
        run.ops.emplace_back(catalog::Op::AddPhoto{std::move(record)});
        return;
    }
    const PhotoId id = record.id;
    run.ops.emplace_back(catalog::Op::SetRating{id, record.rating});
    run.ops.emplace_back(catalog::Op::SetFlag{id, record.flag});
    run.ops.emplace_back(catalog::Op::SetLabel{id, record.label});
    run.ops.emplace_back(catalog::Op::SetMeta{id, record.meta});
    run.ops.emplace_back(catalog::Op::SetCaptured{id, record.captured});
    run.ops.emplace_back(
        catalog::Op::SetDevelop{id, record.develop, std::string(kDevelopLabel), record.edited});
}

// Takes one photo from lookup to queued operations. An error here ends the mapping, while bad XMP
// or settings only add warnings.
Expected<void> map_one(ApplyRun& run, const CatalogPhoto& p) {
    const std::int64_t master = number_for_job(p.image, "masterImage");
    auto found = find_photo(run, p, master);
    if (!found) return base::unexpected(std::move(found.error()));
    Photo& record = found->record;
    const bool held = run.session.catalog().photo(record.id) != nullptr;
    // Recorded under the catalog's own id so that virtual copies can find their master. The index
    // entry on the next line lets a later import find the same photo again.
    run.photo_ids[p.source_id] = record.id;
    run.context.index.photos[identity(run.catalog.source, p)] = record.id.value;

    // An already edited photo keeps its develop settings unless updating was asked for. Its
    // rating, flag, label and metadata are still taken from the catalog.
    const bool preserved = found->existing && !run.context.update_existing && record.edited.has_value();
    if (preserved) ++run.preserved;
    // Saved before apply_xmp, which may merge develop values into the record even when the photo
    // is to be preserved.
    const catalog::SettingsHandle kept_develop = record.develop;
    const std::optional<std::string> kept_edited = record.edited;

    apply_xmp(run, p, record);
    apply_row_values(run, p, record);
    if (!preserved) apply_settings(run, p, record);
    if (preserved) {
        record.develop = kept_develop;
        record.edited = kept_edited;
    }
    // An entry already there stays, so a virtual copy mapped after its master does not take over
    // the master's path.
    run.path_index.try_emplace(normalised(p.path), record.id);
    // The copy into run_photos has to be made before the record is moved into the operations.
    run.run_photos.insert_or_assign(record.id, record);
    push_ops(run, std::move(record), held);
    return {};
}

}  // namespace

// Only the separators change, so C:\p\a.jpg and C:/p/a.jpg compare equal. Letter case and parts
// such as .. stay, and both sides of a comparison must have gone through here.
std::string normalised(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Each call works on its own photo, so no lock is needed. Photos skipped after a stop keep a null
// translation, which apply_settings can handle by translating them itself.
void translate_ahead(CatalogImport& catalog, const std::atomic<bool>& cancel) {
    raster::par_for(catalog.photos.size(), [&](std::size_t i) {
        CatalogPhoto& p = catalog.photos[i];
        if (p.settings.empty() || cancel.load(std::memory_order_relaxed)) return;
        const CatalogRow& row = p.image;
        auto t = std::make_shared<TranslatedSettings>();
        t->kind = kind_of_format(text(row, "fileFormat"));
        t->width = static_cast<double>(dimension(row, "fileWidth"));
        t->height = static_cast<double>(dimension(row, "fileHeight"));
        t->made = develop_from_catalog(p, develop::DevelopSettings{}, t->kind, t->width, t->height);
        p.translated = std::move(t);
    });
}

// Relies on number_for_job giving 0 where the row names no master.
bool is_virtual_copy(const CatalogPhoto& photo) {
    return number_for_job(photo.image, "masterImage") != 0;
}

Expected<void> map_photos(ApplyRun& run) {
    for (const auto& dup : run.context.import_report.duplicates)
        if (dup.existing) run.duplicate_index.insert_or_assign(normalised(dup.path), *dup.existing);
    for (const auto& [id, photo] : run.session.catalog().photos) {
        const std::string* path = file_path(*photo);
        // Virtual copies are left out because their path belongs to the master, which is what a
        // lookup by path should find. If several photos share a path, the first one visited keeps
        // it.
        if (!photo->copy_of && path) run.path_index.emplace(normalised(*path), id);
    }
    std::vector<const CatalogPhoto*> order;
    order.reserve(run.catalog.photos.size());
    for (const auto& p : run.catalog.photos) order.push_back(&p);
    // Moves the originals ahead of the virtual copies and keeps the catalog's order within both
    // groups: a copy 9 of master 4 followed by 4 and 5 becomes 4, 5, 9.
    std::stable_sort(order.begin(), order.end(), [](const CatalogPhoto* a, const CatalogPhoto* b) {
        return !is_virtual_copy(*a) && is_virtual_copy(*b);
    });
    // The first error stops the mapping. The operations gathered so far are only in the run and
    // are dropped with it.
    for (const CatalogPhoto* p : order)
        if (auto mapped = map_one(run, *p); !mapped) return mapped;
    return {};
}

Expected<AppliedImport> apply_prepared(Session& session, CatalogImport catalog, ApplyContext context) {
    if (auto valid = validate(catalog); !valid) return base::unexpected(error(std::move(valid.error())));
    ApplyRun run{.session = session, .catalog = catalog, .context = context};
    run.warnings = catalog.warnings;
    // Taken once, so the records of one import share the same time.
    run.now = session.now();
    if (auto photos = map_photos(run); !photos) return base::unexpected(std::move(photos.error()));
    return map_collections_and_commit(run);
}

}  // namespace vm::engine::lightroom_catalog
