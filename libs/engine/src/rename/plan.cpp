/*
 * Works out new names for photos from a template without renaming anything, and holds the path
 * comparisons that the moving code relies on too. rename_photos turns ids into a list with one
 * photo per file, and plan_rename_core gives each a name that clashes neither with the disk nor
 * with an earlier plan of the same run. Clashes are judged on folded paths, so names differing
 * only in letter case count as equal. plan_rename_photos is the entry that adds the real same-file
 * test.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <filesystem>
#include <formats/rename/template.hpp>
#include <unordered_set>

namespace vm::engine::rename {

using formats::rename::expand;
using formats::rename::split_name;

namespace {

// Keeps the keys of photos without a path apart from the folded file paths, as both kinds go into
// one `taken` set.
constexpr std::string_view kDemoKeyPrefix = "demo:";

// The non-empty components of a path, with a leading "/" kept as the first one.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (p.starts_with('/')) out.emplace_back("/");
    std::size_t start = 0;
    // Runs one step past the end so that the last component is closed as well. "/a//b/" gives "/",
    // "a" and "b".
    for (std::size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            if (i > start) out.push_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The n-th candidate name: the name itself, then "{stem}-{n}.{ext}" or "{stem}-{n}".
std::string candidate(std::string_view name, std::uint64_t n) {
    if (n == 0) return std::string(name);
    const auto [stem, ext] = split_name(name);
    if (ext.empty()) return fmt::format("{}-{}", stem, n);
    return fmt::format("{}-{}.{}", stem, n, ext);
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return (std::filesystem::path(folder) / name).string();
}

std::string parent_of(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

json::Value to_value(const RenamePlan& plan) {
    json::Object o;
    o.append("id", plan.id.value);
    o.append("from", plan.from);
    o.append("to", plan.to);
    // Photos without a file have neither path, and the keys are then left out rather than written
    // as null.
    if (plan.from_path) o.append("from_path", *plan.from_path);
    if (plan.to_path) o.append("to_path", *plan.to_path);
    return json::Value(std::move(o));
}

json::Value to_value(const std::vector<RenamePlan>& plans) {
    json::Value out = json::Value::array();
    for (const auto& p : plans) out.push_back(to_value(p));
    return out;
}

// Repeated and trailing slashes do not matter, but "." and ".." are not resolved and "/a" differs
// from "a".
bool same_path(std::string_view a, std::string_view b) {
    return components(a) == components(b);
}

std::string folded(std::string_view text) {
    return base::to_lower(text);
}

// True when only the letter case differs and both spellings reach one file. On a volume that tells
// case apart, `to` is normally absent, so the result is false and an ordinary rename will do.
bool is_respelling(const ExistsTest& exists, const SameFileTest& same_file, const std::string& from,
                   const std::string& to) {
    if (same_path(from, to)) return false;
    return folded(from) == folded(to) && exists(to) && same_file(from, to);
}

// Keeps the order of the ids and skips unknown ones. Where several photos share a path the first
// wins, since a file can be renamed just once; photos without a path are all kept.
std::vector<std::shared_ptr<const catalog::Photo>> rename_photos(const catalog::Catalog& catalog,
                                                                 const std::vector<catalog::PhotoId>& ids) {
    std::vector<std::shared_ptr<const catalog::Photo>> out;
    std::unordered_set<std::string> paths;
    for (auto id : ids) {
        auto photo = catalog.photo(id);
        if (!photo) continue;
        if (const std::string* path = photo->source.path())
            if (!paths.insert(*path).second) continue;
        out.push_back(std::move(photo));
    }
    return out;
}

std::vector<RenamePlan> plan_rename_core(const std::vector<std::shared_ptr<const catalog::Photo>>& photos,
                                         std::string_view tmpl, std::uint64_t start, const ExistsTest& exists,
                                         const SameFileTest& same_file) {
    std::vector<RenamePlan> plans;
    plans.reserve(photos.size());
    std::unordered_set<std::string> taken;
    std::uint64_t seq = start;
    for (const auto& photo : photos) {
        // The number advances once per photo, not per candidate, so a clash never shifts the
        // numbers of later photos.
        const std::string name = expand(tmpl, *photo, seq++);
        const std::string* path = photo->source.path();
        RenamePlan plan{photo->id, photo->file_name, {}, std::nullopt, std::nullopt};
        if (!path) {
            for (std::uint64_t n = 0;; ++n) {
                std::string c = candidate(name, n);
                // No folder enters this key, so photos without a path get names that are unique
                // across the whole run.
                std::string key = std::string(kDemoKeyPrefix) + folded(c);
                if (taken.insert(std::move(key)).second) {
                    plan.to = std::move(c);
                    break;
                }
            }
            plans.push_back(std::move(plan));
            continue;
        }
        const std::string folder = parent_of(*path);
        const std::string path_key = folded(*path);
        for (std::uint64_t n = 0;; ++n) {
            std::string c = candidate(name, n);
            std::string target = join(folder, c);
            std::string key = folded(target);
            if (taken.contains(key)) continue;
            // A photo may keep its present name or change its letter case, though that name exists
            // on disk. The folded comparison comes first and spares the disk tests for other
            // names.
            const bool own =
                same_path(target, *path) || (path_key == key && exists(target) && same_file(*path, target));
            // Names held by photos that are yet to move count as occupied. If a.jpg should become
            // b.jpg and b.jpg exists, it gets b-1.jpg, even if b.jpg is itself renamed later in
            // the run.
            if (!own && exists(target)) continue;
            taken.insert(std::move(key));
            plan.to = std::move(c);
            plan.from_path = *path;
            plan.to_path = std::move(target);
            break;
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::vector<RenamePlan> plan_rename_photos(const std::vector<std::shared_ptr<const catalog::Photo>>& photos,
                                           std::string_view tmpl, std::uint64_t start,
                                           const ExistsTest& exists) {
    // The caller's test is given text passed through utf8_lossy, while the planned paths keep
    // their raw bytes.
    return plan_rename_core(
        photos, tmpl, start, [&](const std::string& p) { return exists(base::utf8_lossy(p)); },
        &real_same_file);
}

}  // namespace vm::engine::rename
