// The folder search for missing photos: same-name files first (told apart by content when the library
// knows a photo's hash), then, for a photo with a known hash and size, renamed files of that size whose
// content matches. Files are hashed in blocks; the same-name files that may need a hash are hashed in
// parallel up front, every other file only when the search reaches it.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base/utf8.hpp>
#include <engine/commands/missing.hpp>
#include <engine/import/options.hpp>
#include <engine/walk.hpp>
#include <filesystem>
#include <map>
#include <preview/hash.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vm::engine::cmd::missing {

namespace {

// Read size of one hashing step.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;
// Threads hashing same-name files ahead of the search.
constexpr unsigned kMaxHashThreads = 8;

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

    // Hashes the files not hashed yet on worker threads.
    void hash_ahead(std::vector<std::size_t> wanted) {
        std::erase_if(wanted, [&](std::size_t i) { return hashes_.contains(i); });
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        std::vector<std::optional<std::string>> results(wanted.size());
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t k = next++; k < wanted.size(); k = next++)
                results[k] = file_hash(files_[wanted[k]].path);
        };
        const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
        const auto threads =
            static_cast<unsigned>(std::min<std::size_t>({kMaxHashThreads, cores, wanted.size()}));
        {
            std::vector<std::jthread> pool;
            for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
            work();
        }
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> block(kHashBlock);
    preview::Hasher128 hasher;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return hasher.finish().text();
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
