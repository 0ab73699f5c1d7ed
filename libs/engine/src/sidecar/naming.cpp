/*
 * Decides which XMP file belongs to a photo when several photos share a stem. Photos are grouped
 * by stem key and ranked, and the best one owns the stem name while the others use their full
 * names. StemOwners works this out from the catalog, and FolderStems from a folder's listing. The
 * resulting naming and stem_taken then steer the search for a sidecar on disk.
 */
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <engine/import/options.hpp>
#include <engine/rename/plan.hpp>
#include <engine/sidecar/naming.hpp>
#include <filesystem>
#include <map>
#include <tuple>

namespace vm::engine::sidecar {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Not the negation of is_regular_file: a path that is missing or cannot be examined fails both
// tests.
bool is_there_but_not_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// For "a/IMG_1.CR2" and "xmp", Stem gives "a/IMG_1.xmp" and Full gives "a/IMG_1.CR2.xmp". The
// extension comes without its dot, which replace_extension adds.
std::string with_ext(const std::string& photo_path, SidecarNaming naming, std::string_view ext) {
    if (naming == SidecarNaming::Stem)
        return std::filesystem::path(photo_path).replace_extension(ext).string();
    std::string out = photo_path;
    out += '.';
    out += ext;
    return out;
}

}  // namespace

std::string_view word(SidecarNaming naming) {
    return naming == SidecarNaming::Full ? "full" : "stem";
}

std::optional<SidecarNaming> naming_from_word(std::string_view w) {
    if (w == "stem") return SidecarNaming::Stem;
    if (w == "full") return SidecarNaming::Full;
    return std::nullopt;
}

std::string sidecar_path(const std::string& photo_path, SidecarNaming naming) {
    return with_ext(photo_path, naming, "xmp");
}

// Photos that would share a stem sidecar get equal keys: IMG_1.CR2 and IMG_1.JPG both reduce to
// the folded path of IMG_1.xmp.
std::string stem_key(const std::string& photo_path) {
    return rename::folded(base::utf8_lossy(sidecar_path(photo_path, SidecarNaming::Stem)));
}

StemOwners StemOwners::of(const catalog::Catalog& catalog) {
    using Rank = std::tuple<bool, std::string, std::uint64_t>;  // (not raw, folded path, id)
    struct Group {
        Rank best;
        catalog::PhotoId owner;
        std::size_t count = 0;
    };
    std::unordered_map<std::string, Group> groups;
    for (const auto& [id, photo] : catalog.photos) {
        const std::string* path = photo->source.path();
        // Virtual copies are left out, so a photo and its copies do not count as rivals for one
        // stem.
        if (!path || photo->copy_of) continue;
        // Tuples compare left to right and false sorts first, so a raw file beats the others, then
        // the lower folded path wins, then the lower id. The result does not depend on the
        // catalog's order.
        Rank rank{photo->kind != catalog::MediaKind::Raw, rename::folded(*path), id.value};
        auto [it, fresh] = groups.try_emplace(stem_key(*path), Group{rank, id, 0});
        ++it->second.count;
        if (!fresh && rank < it->second.best) {
            it->second.best = std::move(rank);
            it->second.owner = id;
        }
    }
    StemOwners out;
    // Only contested stems are kept; a key that is absent means the photo has the stem to itself.
    for (auto& [key, group] : groups)
        if (group.count >= 2) out.owners_.emplace(key, group.owner);
    return out;
}

bool StemOwners::stem_owned_by_another(const catalog::Photo& photo) const {
    const std::string* path = photo.source.path();
    if (!path) return false;
    auto it = owners_.find(stem_key(*path));
    return it != owners_.end() && it->second != photo.id;
}

SidecarNaming StemOwners::naming(const catalog::Photo& photo, SidecarNaming preferred) const {
    const std::string* path = photo.source.path();
    if (preferred == SidecarNaming::Full || !path) return preferred;
    auto it = owners_.find(stem_key(*path));
    // With IMG_1.CR2 and IMG_1.JPG in the catalog, the raw photo keeps IMG_1.xmp and the JPG gets
    // IMG_1.JPG.xmp.
    if (it != owners_.end() && it->second != photo.id) return SidecarNaming::Full;
    return SidecarNaming::Stem;
}

namespace {

// The first of the sidecar names, in the order of `find_sidecar`, that `fits`.
std::optional<std::string> first_name(const std::string& photo_path, SidecarNaming naming, bool stem_taken,
                                      bool (*fits)(const std::string&)) {
    const SidecarNaming other = naming == SidecarNaming::Stem ? SidecarNaming::Full : SidecarNaming::Stem;
    // The preferred naming is tried in both spellings before the other: for Stem, IMG_1.xmp,
    // IMG_1.XMP, IMG_1.CR2.xmp, IMG_1.CR2.XMP. A taken stem leaves just the last two.
    for (SidecarNaming n : {naming, other})
        for (std::string_view ext : {"xmp", "XMP"}) {
            if (stem_taken && n == SidecarNaming::Stem) continue;
            std::string candidate = with_ext(photo_path, n, ext);
            if (fits(candidate)) return candidate;
        }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_sidecar(const std::string& photo_path, SidecarNaming naming,
                                        bool stem_taken) {
    return first_name(photo_path, naming, stem_taken, &is_regular_file);
}

std::optional<std::string> unreadable_sidecar(const std::string& photo_path, SidecarNaming naming,
                                              bool stem_taken) {
    return first_name(photo_path, naming, stem_taken, &is_there_but_not_regular);
}

bool FolderStems::stem_owned_by_another(const std::string& photo_path) {
    const std::filesystem::path path(photo_path);
    const std::string folder = path.parent_path().native();
    // A folder is listed once, on its first question, and files added later go unseen by this
    // object. A folder that cannot be opened leaves an empty entry, so no stem in it counts as
    // owned.
    auto [it, fresh] = folders_.try_emplace(folder);
    if (fresh) {
        using Rank = std::pair<bool, std::string>;  // (not raw, folded path)
        std::unordered_map<std::string, std::pair<Rank, std::string>> best;
        std::unordered_map<std::string, std::size_t> counts;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
            const std::string file = entry.path().native();
            if (!import::is_supported(entry.path()) || !is_regular_file(file)) continue;
            Rank rank{!import::is_raw_extension(entry.path()), rename::folded(file)};
            const std::string key = stem_key(file);
            ++counts[key];
            const std::string name = entry.path().filename().native();
            auto [b, first] = best.try_emplace(key, rank, name);
            // The same ranking as in StemOwners, without ids; on a tie the file listed first
            // stays.
            if (!first && rank < b->second.first) b->second = {std::move(rank), name};
        }
        for (auto& [key, owner] : best)
            if (counts[key] >= 2) it->second.emplace(key, std::move(owner.second));
    }
    const auto owner = it->second.find(stem_key(photo_path));
    // Owners are stored as bare file names, so the comparison is on the name's exact bytes.
    return owner != it->second.end() && owner->second != path.filename().native();
}

}  // namespace vm::engine::sidecar
