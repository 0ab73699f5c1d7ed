/*
 * Removes temporary files that an ended process left in a folder. The owner's process id is read
 * from the file's name; the file goes if no such process exists or, under this process's own id,
 * if it is older than this process. placer_temp_name writes names that temp_owner must be able to
 * read back, so the two change together.
 */
#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <charconv>
#include <engine/import/stale_temps.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "messages.hpp"

namespace vm::engine::import_move {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlacerPrefix = ".velmora-import-";
constexpr std::string_view kWriterPrefix = ".velmora-";
constexpr std::string_view kSuffix = ".tmp";

timespec wall_now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// When this process began, for its own id found on an older file.
const timespec g_started = wall_now();

bool digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id of a name "{prefix}{pid}-{n}.tmp" for one of the two prefixes; none for any other name.
std::optional<pid_t> temp_owner(std::string_view name) {
    if (!name.ends_with(kSuffix)) return std::nullopt;
    std::string_view rest;
    // The longer prefix is tried first, since it also starts with kWriterPrefix: cut by that one,
    // ".velmora-import-4127-3.tmp" would leave "import-4127-3", and "import" is no number. Cut
    // here it leaves "4127-3", owner 4127.
    if (name.starts_with(kPlacerPrefix))
        rest = name.substr(kPlacerPrefix.size());
    else if (name.starts_with(kWriterPrefix))
        rest = name.substr(kWriterPrefix.size());
    else
        return std::nullopt;
    rest.remove_suffix(kSuffix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid_text = rest.substr(0, dash);
    if (!digits(pid_text) || !digits(rest.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Digits too large for pid_t give no owner. Zero is refused because kill would take it for the
    // caller's own process group.
    if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool older_than_this_process(const struct stat& st) {
    return st.st_ctim.tv_sec < g_started.tv_sec ||
           (st.st_ctim.tv_sec == g_started.tv_sec && st.st_ctim.tv_nsec < g_started.tv_nsec);
}

bool stale(pid_t owner, const struct stat& st) {
    // This process is alive, so kill would keep a file left by an earlier process with the same
    // id; the file's age decides instead.
    if (owner == ::getpid()) return older_than_this_process(st);
    // Signal 0 only asks whether the process exists. EPERM means that it does but belongs to
    // someone else, so ESRCH alone makes the file stale.
    return ::kill(owner, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string placer_temp_name(std::uint64_t n) {
    return fmt::format("{}{}-{}{}", kPlacerPrefix, ::getpid(), n, kSuffix);
}

// A folder of a library holds thousands of photos and the opening reads every photo's folder: the
// names are read as the system gives them, and only a name of a temporary file makes a path.
std::size_t sweep_stale_temps(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return 0;
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(kWriterPrefix)) continue;  // the prefix of both kinds
        const auto owner = temp_owner(name);
        if (!owner) continue;
        const fs::path path = folder / name;
        struct stat st {};
        // lstat does not follow links, so a link with a matching name is not a regular file and
        // stays.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !stale(*owner, st)) continue;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            base::log::record(base::log::Level::Info, import::kLogTarget,
                              "removed the stale temporary file {}", base::utf8_lossy(path.native()));
        }
    }
    return removed;
}

void sweep_stale_temps_once(const fs::path& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        // The folder is marked before its sweep and the lock covers the marking alone: a second
        // caller returns at once, even while the first still sweeps. "a/./b" and "a/b" count as
        // one folder.
        std::lock_guard guard(lock);
        if (!swept.insert(folder.lexically_normal().native()).second) return;
    }
    (void)sweep_stale_temps(folder);
}

std::size_t sweep_stale_temps_under(const fs::path& root, unsigned depth) {
    std::size_t removed = sweep_stale_temps(root);
    if (depth == 0) return removed;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return removed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Links to folders are skipped, so a link back up the tree cannot lead the walk in a
        // circle. An entry whose type cannot be read counts as no folder.
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
        removed += sweep_stale_temps_under(it->path(), depth - 1);
    }
    return removed;
}

}  // namespace vm::engine::import_move
