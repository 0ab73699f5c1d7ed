// Storing a source archive in the "Interop" folder: listing, the temporary write, reuse of an
// identical archive, numbering, retention by moving aside, publication and clean-up.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <engine/lightroom/archive.hpp>
#include <limits>
#include <memory>

namespace vm::engine::lightroom_archive {
namespace {

namespace fs = std::filesystem;

// Keeps one numbered file for each distinct catalog content. store writes the catalog to a
// temporary file, compares it with the archives already listed, and either hands back the
// identical one or publishes the new file under the next number. Old archives are first renamed to
// temporary names and deleted only once the new one is in place, so a failed publication can still
// rename them back. The ascending list from list_archives drives comparison, numbering and
// retention alike. Failures travel as text in Result.
constexpr std::string_view kPrefix = "lightroom-import-";
constexpr std::string_view kSuffix = ".vma";
constexpr std::size_t kCompareChunk = 16384;
constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of renameat2(2)

std::string sys_text(int err) {
    return catalog::IoError::from_errno(err).message;
}

// lstat of the path: 0 and the status, or the errno.
int look(const fs::path& path, struct stat& st) {
    // lstat does not follow links, so a symbolic link is seen as a link and fails the S_ISREG and
    // S_ISDIR tests of the callers. A dangling link also counts as present, which keeps its name
    // from being taken as free.
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

// Part of the temporary names, so that two processes working in the same folder do not pick the
// same ones.
std::string pid_text() {
    return std::to_string(static_cast<long long>(::getpid()));
}

// Creates the folder with its missing parents. A symbolic link that leads to a directory is
// refused, because look reports the link itself.
Result<void> ensure_folder(const fs::path& folder) {
    struct stat st {};
    int err = look(folder, st);
    if (err == ENOENT) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return base::unexpected(sys_text(ec.value()));
        // The first look failed and left no usable status, so the created folder is looked at
        // afresh before its type is tested.
        err = look(folder, st);
    }
    if (err != 0) return base::unexpected(sys_text(err));
    if (!S_ISDIR(st.st_mode))
        return base::unexpected(
            fmt::format("archive directory is not a real directory: {}", folder.string()));
    return {};
}

// Returns the managed archives in ascending order of number. store depends on this: back() is the
// highest number and a reverse walk goes from newest to oldest.
Result<std::vector<Managed>> list_archives(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return base::unexpected(sys_text(errno));
    std::vector<Managed> out;
    std::size_t entries = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared in each round because calls made in the loop may have set it.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) return base::unexpected(sys_text(errno));
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The limit counts every entry except "." and "..", so a folder crowded with foreign files
        // is refused too.
        if (++entries > kMaxEntries)
            return base::unexpected(
                fmt::format("too many entries in archive directory (limit {})", kMaxEntries));
        const auto number = archive_number(name);
        if (!number) continue;
        struct stat st {};
        const fs::path path = folder / std::string(name);
        if (int err = look(path, st); err != 0) return base::unexpected(sys_text(err));
        // A directory or link that carries an archive name is not managed: it is never compared,
        // counted or retired. Its name stays occupied, and next_destination steps over it.
        if (!S_ISREG(st.st_mode)) continue;
        out.push_back(Managed{path, *number, static_cast<std::uint64_t>(st.st_size)});
    }
    // Two files can share a number, since "lightroom-import-7.vma" and "lightroom-import-07.vma"
    // both read as 7. The stable sort leaves such a pair in the order the folder gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const Managed& a, const Managed& b) { return a.number < b.number; });
    return out;
}

// Returns the first unused name and creates nothing. A file left by an earlier process with the
// same id is stepped over, not overwritten: if 0 is taken, 1 is tried.
Result<fs::path> temporary_name(const fs::path& folder) {
    for (std::size_t j = 0; j < kMaxEntries; ++j) {
        fs::path candidate = folder / fmt::format(".lightroom-import-{}-{}.tmp", pid_text(), j);
        struct stat st {};
        const int err = look(candidate, st);
        // Here ENOENT is the success, and any other error means that it is unknown whether the
        // name is free.
        if (err == ENOENT) return candidate;
        if (err != 0) return base::unexpected(sys_text(err));
    }
    return base::unexpected(std::string("no safe temporary archive name available"));
}

// Equal: the two regular files of the same size (at most 32 MiB) hold the same bytes.
Result<bool> same_content(const fs::path& fresh, const fs::path& old) {
    struct stat a {
    }, b{};
    if (int err = look(fresh, a); err != 0) return base::unexpected(sys_text(err));
    if (int err = look(old, b); err != 0) return base::unexpected(sys_text(err));
    // Different sizes settle the question before either file is opened.
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size ||
        static_cast<std::uint64_t>(a.st_size) > kMaxArchiveBytes)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> fa(std::fopen(fresh.c_str(), "rb"), std::fclose);
    if (!fa) return base::unexpected(sys_text(errno));
    std::unique_ptr<FILE, int (*)(FILE*)> fb(std::fopen(old.c_str(), "rb"), std::fclose);
    if (!fb) return base::unexpected(sys_text(errno));
    std::array<char, kCompareChunk> ba{}, bb{};
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
        if (std::ferror(fa.get())) return base::unexpected(sys_text(EIO));
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        if (std::ferror(fb.get())) return base::unexpected(sys_text(EIO));
        // fread returns less than a full buffer only at the end or on an error, and errors were
        // handled above, so unequal counts mean that one file ended first. The counts are compared
        // before memcmp so that na is valid for both buffers.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
        // Both files ended together without a difference. Two empty files are therefore equal.
        if (na == 0) return true;
    }
}

// Deletes the new file after a failure and passes the failure on.
template <class T>
Result<T> drop(const fs::path& fresh, std::string message) {
    (void)remove_managed_file(fresh);
    return base::unexpected(std::move(message));
}

// Returns the path of the archive that holds this catalog, new or reused. Until publication, a
// failure attempts to delete the temporary file. After it, a failed clean-up is still reported as
// an error although the new archive stays in the folder.
Result<fs::path> store(const fs::path& folder, const lightroom_catalog::CatalogImport& catalog) {
    if (auto ok = ensure_folder(folder); !ok) return base::unexpected(std::move(ok.error()));
    auto archives = list_archives(folder);
    if (!archives) return base::unexpected(std::move(archives.error()));
    auto fresh = temporary_name(folder);
    if (!fresh) return base::unexpected(std::move(fresh.error()));
    auto written = catalog::safe_file::write_atomic_with(
        *fresh, [&](catalog::OutStream& out) { return write_archive(out, catalog); });
    if (!written) {
        struct stat st {};
        // The failed write may have left no file behind, so there is a look before the removal.
        if (look(*fresh, st) == 0) (void)remove_managed_file(*fresh);
        return base::unexpected(
            fmt::format("could not write Lightroom archive: {}", written.error().message));
    }
    // Goes from the highest number down, so among several identical archives the newest one is
    // reused.
    for (auto it = archives->rbegin(); it != archives->rend(); ++it) {
        auto same = same_content(*fresh, it->path);
        if (!same) return drop<fs::path>(*fresh, std::move(same.error()));
        if (!*same) continue;
        // The duplicate goes before retention runs. Pruning then protects the reused archive,
        // because its path is about to be returned and it may well be the oldest.
        if (auto removed = remove_managed_file(*fresh); !removed)
            return base::unexpected(std::move(removed.error()));
        if (auto pruned = prune_existing(folder, *archives, it->path); !pruned)
            return base::unexpected(std::move(pruned.error()));
        return it->path;
    }
    std::uint64_t number = 0;
    // An empty folder starts at 0, otherwise the number is one above the highest: archives 3 and 7
    // give 8, and gaps are not filled. The test for the maximum keeps the addition from wrapping
    // to 0.
    if (!archives->empty()) {
        if (archives->back().number == std::numeric_limits<std::uint64_t>::max())
            return drop<fs::path>(*fresh, "managed Lightroom archive index is exhausted");
        number = archives->back().number + 1;
    }
    auto destination = next_destination(folder, number);
    if (!destination) return drop<fs::path>(*fresh, std::move(destination.error()));
    struct stat st {};
    if (::stat(fresh->c_str(), &st) != 0) return drop<fs::path>(*fresh, sys_text(errno));
    // The limits are applied as if the new archive were already in the folder, so they hold after
    // publication. Its number is the highest, which puts it last in line for retirement.
    std::vector<Managed> with_new = *archives;
    with_new.push_back(Managed{*destination, number, static_cast<std::uint64_t>(st.st_size)});
    auto retire = retirement_set_protected(std::move(with_new), std::nullopt);
    if (!retire) return drop<fs::path>(*fresh, std::move(retire.error()));
    // Old archives are only renamed at this point. Deleting them now would lose them if the
    // publication below failed.
    auto moved = quarantine(*retire);
    if (!moved) return drop<fs::path>(*fresh, std::move(moved.error()));
    auto published = publish_new(*fresh, *destination);
    if (!published) {
        rollback_quarantine(*moved);
        return drop<fs::path>(*fresh, std::move(published.error()));
    }
    // True means that the file was published by a hard link, so the temporary name still exists
    // and has to be removed. After a rename it is already gone.
    if (*published)
        if (auto removed = remove_managed_file(*fresh); !removed)
            return base::unexpected(
                fmt::format("archive published but temporary cleanup failed: {}", removed.error()));
    for (const auto& [archive, temp] : *moved)
        if (auto removed = remove_managed_file(temp); !removed)
            return base::unexpected(fmt::format("archive published but could not retire {}: {}",
                                                archive.string(), removed.error()));
    catalog::safe_file::sync_dir(folder);
    return *destination;
}

}  // namespace

// Reads the number from a name made of the prefix, at least one digit and the suffix:
// "lightroom-import-12.vma" gives 12. Leading zeros are accepted, and every other name gives
// nullopt.
std::optional<std::uint64_t> archive_number(std::string_view name) {
    // The minimum length asks for one digit and also keeps the subtraction that cuts out the
    // digits from going below zero.
    if (name.size() < kPrefix.size() + 1 + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A run of digits too large for 64 bits is out of range here, so such a file counts as foreign
    // and not as an error.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// Turns the one failure "too large" into an empty optional, so the caller can go on without an
// archive. All other failures are passed on.
Result<std::optional<fs::path>> store_best_effort(const fs::path& folder,
                                                  const lightroom_catalog::CatalogImport& catalog) {
    auto stored = store(folder, catalog);
    if (stored) return std::optional<fs::path>(std::move(*stored));
    // The size failure is recognised by its text. A search is used, not an equality test, because
    // store puts its own words in front of the message.
    if (stored.error().find(kTooLarge) != std::string::npos) return std::optional<fs::path>();
    return base::unexpected(std::move(stored.error()));
}

// Returns the first unused archive name from the given number upwards. If 8 is held by a
// directory, for example, the result is number 9.
Result<fs::path> next_destination(const fs::path& folder, std::uint64_t first) {
    std::uint64_t n = first;
    for (std::size_t i = 0; i < kMaxEntries; ++i) {
        fs::path candidate = folder / fmt::format("{}{}{}", kPrefix, n, kSuffix);
        struct stat st {};
        const int err = look(candidate, st);
        if (err == ENOENT) return candidate;
        if (err != 0) return base::unexpected(sys_text(err));
        if (n == std::numeric_limits<std::uint64_t>::max())
            return base::unexpected(std::string("managed archive index is exhausted"));
        ++n;
    }
    return base::unexpected(std::string("no safe managed archive name available"));
}

// Picks the archives to retire, lowest number first, until both the count and the total size are
// within their limits. With one archive too many and the oldest protected, the second oldest is
// picked. It touches no file.
Result<std::vector<Managed>> retirement_set_protected(std::vector<Managed> archives,
                                                      const std::optional<fs::path>& protect) {
    std::stable_sort(archives.begin(), archives.end(),
                     [](const Managed& a, const Managed& b) { return a.number < b.number; });
    std::uint64_t total = 0;
    for (const auto& a : archives) {
        // Compares with the room that is left, so the sum itself cannot wrap.
        if (a.size > std::numeric_limits<std::uint64_t>::max() - total)
            return base::unexpected(std::string("archive size overflow"));
        total += a.size;
    }
    std::vector<Managed> retire;
    while (archives.size() > kMaxArchives || total > kMaxTotalBytes) {
        auto it = std::find_if(archives.begin(), archives.end(),
                               [&](const Managed& a) { return !protect || a.path != *protect; });
        // Reached when the limits are still exceeded and nothing but the protected archive
        // remains.
        if (it == archives.end())
            return base::unexpected(std::string("cannot satisfy archive retention limit"));
        total -= std::min(total, it->size);
        retire.push_back(std::move(*it));
        archives.erase(it);
    }
    return retire;
}

// Moves all the given archives aside or none: a failure renames back those already moved. The
// result pairs each old path with its temporary one. The temporary names do not parse as archive
// names, so a later listing ignores them.
Result<std::vector<std::pair<fs::path, fs::path>>> quarantine(const std::vector<Managed>& retire) {
    std::vector<std::pair<fs::path, fs::path>> moved;
    auto fail = [&](std::string message) -> Result<std::vector<std::pair<fs::path, fs::path>>> {
        rollback_quarantine(moved);
        return base::unexpected(std::move(message));
    };
    for (std::size_t i = 0; i < retire.size(); ++i) {
        const fs::path& archive = retire[i].path;
        fs::path temp = archive;
        temp.replace_filename(fmt::format(".lightroom-retire-{}-{}.tmp", pid_text(), i));
        struct stat st {};
        const int there = look(temp, st);
        // rename would silently replace an existing file, so the target has to be absent first.
        if (there == 0)
            return fail(fmt::format("retention temporary path already exists: {}", temp.string()));
        if (there != ENOENT) return fail(sys_text(there));
        // The archive is checked again because it may have changed since it was listed.
        if (int err = look(archive, st); err != 0) return fail(sys_text(err));
        if (!S_ISREG(st.st_mode))
            return fail(fmt::format("managed archive changed into non-file: {}", archive.string()));
        if (::rename(archive.c_str(), temp.c_str()) != 0) return fail(sys_text(errno));
        // Recorded only after the rename succeeded, so a rollback touches nothing that was not
        // moved.
        moved.emplace_back(archive, std::move(temp));
    }
    return moved;
}

// Renames back in reverse order. Errors are ignored because the caller is already returning the
// failure that led here.
void rollback_quarantine(const std::vector<std::pair<fs::path, fs::path>>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        (void)::rename(it->second.c_str(), it->first.c_str());
}

// Applies retention when an existing archive is reused and no new one is added. If moving aside
// fails, the archives are renamed back, but once deletion has begun a failure ends the loop and
// the remaining ones keep their temporary names.
Result<void> prune_existing(const fs::path& folder, const std::vector<Managed>& archives,
                            const fs::path& protect) {
    auto retire = retirement_set_protected(archives, protect);
    if (!retire) return base::unexpected(std::move(retire.error()));
    if (retire->empty()) return {};
    auto moved = quarantine(*retire);
    if (!moved) return base::unexpected(std::move(moved.error()));
    for (const auto& [archive, temp] : *moved)
        if (auto removed = remove_managed_file(temp); !removed)
            return base::unexpected(fmt::format("could not retire {} from {}: {}", archive.string(),
                                                folder.string(), removed.error()));
    return {};
}

// Gives the finished file its final name without ever replacing an existing one, since link fails
// when the destination exists. Returns true if the temporary name still exists beside the new one,
// false if it was renamed.
Result<bool> publish_new(const fs::path& temp, const fs::path& destination) {
    if (::link(temp.c_str(), destination.c_str()) == 0) return true;
    // Saved at once, because later calls may overwrite errno.
    const int link_err = errno;
    // Volumes without hard links (FAT, exFAT, some network shares) take a rename that never replaces.
    if (link_err == EPERM || link_err == EOPNOTSUPP || link_err == ENOSYS || link_err == EMLINK) {
        // With this flag the rename fails if the destination exists, so it keeps the same promise
        // as link.
        if (::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(),
                      kRenameNoReplace) == 0)
            return false;
        return base::unexpected(fmt::format("cannot atomically publish archive: {}", sys_text(errno)));
    }
    return base::unexpected(fmt::format("cannot atomically publish archive: {}", sys_text(link_err)));
}

// Deletes regular files only. A path that does not exist is an error here, not a success.
Result<void> remove_managed_file(const fs::path& path) {
    struct stat st {};
    if (int err = look(path, st); err != 0) return base::unexpected(sys_text(err));
    if (!S_ISREG(st.st_mode))
        return base::unexpected(std::string("refusing to remove non-regular archive path"));
    if (::unlink(path.c_str()) != 0) return base::unexpected(sys_text(errno));
    return {};
}

}  // namespace vm::engine::lightroom_archive
