// The folder search for missing photos: same-name files first (told apart by content when the library
// knows a photo's hash), then, for a photo with a known hash and size, renamed files of that size whose
// content matches. Files are hashed in blocks; the same-name files that may need a hash are hashed in
// parallel up front on the shared data-parallel pool, several files side by side in each task, every other
// file only when the search reaches it.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base/regular_file.hpp>
#include <base/utf8.hpp>
#include <engine/commands/files/missing.hpp>
#include <engine/import/options.hpp>
#include <engine/presets/walk.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <preview/hash.hpp>
#include <raster/par_for.hpp>
#include <unordered_map>
#include <unordered_set>

namespace vm::engine::cmd::missing {

namespace {

// Read size of one hashing step.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;

std::optional<std::uint64_t> size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lower_name(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_filename() ? base::to_lower(p.filename().native()) : std::string();
}

// One file being hashed: its descriptor (-1 once read to the end or failed) and its hasher.
struct Reading {
    int fd = -1;
    preview::Hasher128 hasher;
};

int open_regular(const std::string& path) {
    auto file = base::open_regular(path.c_str());
    return file ? file->fd.release() : -1;
}

// Reads into `block` until it is full or the file ends; none on a read error.
std::optional<std::size_t> fill(int fd, std::span<std::uint8_t> block) {
    std::size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = ::read(fd, block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The content hashes of up to Hasher128::kLanes files, read block by block side by side; none for a file
// that cannot be opened as a regular file or read to its end.
void hash_files(std::span<const std::string> paths, std::span<std::optional<std::string>> out) {
    const std::size_t count = paths.size();
    Reading files[preview::Hasher128::kLanes];
    for (std::size_t i = 0; i < count; ++i) files[i].fd = open_regular(paths[i]);
    const auto blocks = std::make_unique_for_overwrite<std::uint8_t[]>(count * kHashBlock);
    for (bool reading = count > 0; reading;) {
        preview::Hasher128* hashers[preview::Hasher128::kLanes];
        std::span<const std::uint8_t> bytes[preview::Hasher128::kLanes];
        std::size_t ending[preview::Hasher128::kLanes];
        std::size_t active = 0, ended = 0;
        reading = false;
        for (std::size_t i = 0; i < count; ++i) {
            Reading& f = files[i];
            if (f.fd < 0) continue;
            const std::span<std::uint8_t> block(blocks.get() + i * kHashBlock, kHashBlock);
            const auto got = fill(f.fd, block);
            if (got && *got > 0) {
                hashers[active] = &f.hasher;
                bytes[active++] = block.first(*got);
            }
            if (got && *got == kHashBlock) {
                reading = true;
                continue;
            }
            if (got) ending[ended++] = i;
            ::close(f.fd);
            f.fd = -1;
        }
        preview::Hasher128::update_each(std::span(hashers, active), std::span(bytes, active));
        for (std::size_t k = 0; k < ended; ++k) out[ending[k]] = files[ending[k]].hasher.finish().text();
    }
}

// One walked file of the search.
struct File {
    std::string path;
    std::optional<std::uint64_t> size;  // read on demand
    bool size_read = false;
    bool claimed = false;
};

class Search {
  public:
    explicit Search(std::vector<File> files) : files_(std::move(files)) {
        for (std::size_t i = 0; i < files_.size(); ++i) by_name_[lower_name(files_[i].path)].push_back(i);
    }

    const std::vector<std::size_t>& named(const std::string& name) const {
        static const std::vector<std::size_t> none;
        auto it = by_name_.find(name);
        return it == by_name_.end() ? none : it->second;
    }

    std::optional<std::uint64_t> size(std::size_t i) {
        File& f = files_[i];
        if (!f.size_read) {
            f.size = size_of(f.path);
            f.size_read = true;
        }
        return f.size;
    }

    // The unclaimed same-name files, of `size` unless it is 0.
    std::vector<std::size_t> same_name(const std::string& name, std::uint64_t wanted) {
        std::vector<std::size_t> out;
        for (std::size_t i : named(name))
            if (!files_[i].claimed && (wanted == 0 || size(i) == wanted)) out.push_back(i);
        return out;
    }

    const std::optional<std::string>& hash(std::size_t i) {
        auto it = hashes_.find(i);
        if (it == hashes_.end()) it = hashes_.emplace(i, file_hash(files_[i].path)).first;
        return it->second;
    }

    // Hashes the wanted files that have no hash in the table, on the data-parallel pool.
    void hash_ahead(std::vector<std::size_t> wanted) {
        std::erase_if(wanted, [&](std::size_t i) { return hashes_.contains(i); });
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<std::string> paths;
        paths.reserve(wanted.size());
        for (std::size_t i : wanted) paths.push_back(files_[i].path);
        std::vector<std::optional<std::string>> results(wanted.size());
        constexpr std::size_t lanes = preview::Hasher128::kLanes;
        raster::par_for((wanted.size() + lanes - 1) / lanes, [&](std::size_t group) {
            const std::size_t first = group * lanes;
            const std::size_t count = std::min(lanes, wanted.size() - first);
            hash_files(std::span(paths).subspan(first, count), std::span(results).subspan(first, count));
        });
        for (std::size_t k = 0; k < wanted.size(); ++k) hashes_.emplace(wanted[k], std::move(results[k]));
    }

    // The files of exactly `wanted` bytes in walk order, the index built the first time it is asked.
    const std::vector<std::size_t>& sized(std::uint64_t wanted) {
        if (!by_size_) {
            by_size_.emplace();
            for (std::size_t i = 0; i < files_.size(); ++i)
                if (auto s = size(i)) (*by_size_)[*s].push_back(i);
        }
        static const std::vector<std::size_t> none;
        auto it = by_size_->find(wanted);
        return it == by_size_->end() ? none : it->second;
    }

    File& file(std::size_t i) { return files_[i]; }

  private:
    std::vector<File> files_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
    std::unordered_map<std::size_t, std::optional<std::string>> hashes_;
    std::optional<std::unordered_map<std::uint64_t, std::vector<std::size_t>>> by_size_;
};

}  // namespace

std::optional<std::string> file_hash(const std::string& path) {
    std::optional<std::string> hash;
    hash_files(std::span(&path, 1), std::span(&hash, 1));
    return hash;
}

base::expected<FindPlan, std::string> plan_find_missing(const std::vector<FindCandidate>& candidates,
                                                        const std::string& folder) {
    if (!is_folder(folder)) return base::unexpected(fmt::format("{}: not a folder", folder));
    std::vector<const FindCandidate*> lost;
    for (const auto& c : candidates) {
        struct stat st {};
        if (::stat(c.path.c_str(), &st) != 0) lost.push_back(&c);
    }
    FindPlan plan;
    if (lost.empty()) return plan;

    std::unordered_set<std::string_view> taken;
    for (const auto& c : candidates) taken.insert(c.path);
    auto walked = import::expand_within({std::filesystem::path(folder)}, std::nullopt, walk::kDepthLimit,
                                        walk::kEntryLimit);
    std::vector<File> files;
    for (auto& path : walked.files) {
        // A name that is not UTF-8 has no text that names the file: it cannot be recorded.
        if (!base::is_utf8(path.native()) || taken.contains(path.native())) continue;
        files.push_back({path.native(), std::nullopt, false, false});
    }
    Search search(std::move(files));

    std::vector<std::size_t> ahead;
    for (const FindCandidate* m : lost)
        if (m->hash)
            for (std::size_t i : search.same_name(lower_name(m->path), m->size)) ahead.push_back(i);
    search.hash_ahead(std::move(ahead));

    for (const FindCandidate* m : lost) {
        const std::vector<std::size_t> same = search.same_name(lower_name(m->path), m->size);
        std::optional<std::size_t> take;
        bool by_content = false;
        if (m->hash) {
            for (std::size_t i : same)
                if (search.hash(i) == m->hash) {
                    take = i;
                    break;
                }
            if (!take && m->size != 0)
                for (std::size_t i : search.sized(m->size))
                    if (!search.file(i).claimed && search.hash(i) == m->hash) {
                        take = i;
                        by_content = true;
                        break;
                    }
        }
        if (!take) {
            if (same.size() == 1) {
                take = same.front();
            } else if (same.size() > 1) {
                AmbiguousFile entry{m->id, m->path, {}};
                for (std::size_t i : same) entry.candidates.push_back(search.file(i).path);
                plan.ambiguous.push_back(std::move(entry));
            }
        }
        if (take) {
            search.file(*take).claimed = true;
            plan.found.push_back({m->id, m->path, search.file(*take).path, by_content});
        }
    }
    plan.missing = lost.size() - plan.found.size();
    return plan;
}

}  // namespace vm::engine::cmd::missing
