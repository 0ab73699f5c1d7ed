/*
 * Probes files for an import, giving one result per input file in input order. With a prober,
 * probe_all works through the files on the calling thread or shares them among workers that claim
 * indexes from one counter and fill a common table; without one, it derives a format from the file
 * name. A failure while probing one file stays in that file's result, while a worker that cannot
 * start is a fault of the whole call. unchanged_since_probe compares a file with the size and time
 * held in such a result.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <engine/import/probe.hpp>
#include <mutex>
#include <system_error>
#include <thread>

#include "messages.hpp"

namespace vm::engine::import {
namespace {

constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kProbeThread = "vm-import-probe";
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    // The seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5 ns
    // give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

// The prober's result for a regular file; for anything else, or a file that cannot be opened, the
// path and the reason. The descriptor is opened without blocking so that a FIFO cannot hang the probe.
ProbeResult probe_regular(const Prober& probe, const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return base::unexpected(
            fmt::format("{}: {}", path_text(path), std::generic_category().message(errno)));
    struct stat st {};
    const int stat_result = ::fstat(fd, &st);
    // Saved at once because close may overwrite errno before the message is built.
    const int stat_error = errno;
    ::close(fd);
    if (stat_result != 0)
        return base::unexpected(
            fmt::format("{}: {}", path_text(path), std::generic_category().message(stat_error)));
    if (!S_ISREG(st.st_mode)) return base::unexpected(fmt::format("{}: not a regular file", path_text(path)));
    auto probed = probe(path.native());
    // This time was read before the prober ran, so a write during the probe that moves the file's
    // time makes unchanged_since_probe return false.
    if (probed) probed->modified_ns = nanoseconds(st.st_mtim);
    return probed;
}

// The probe of one file with any fault in it (a failed allocation, a broken invariant) as that file's
// failure: the other files are probed all the same.
ProbeResult probe_guarded(const Prober& probe, const std::filesystem::path& path) {
    auto probed = base::catch_fault([&] { return probe_regular(probe, path); });
    // The outer layer holds a fault's text, the inner one the probe's own result; only the fault
    // still needs the path put in front.
    if (!probed) return base::unexpected(fmt::format("{}: {}", path_text(path), probed.error()));
    return std::move(*probed);
}

ProbeResult by_extension(const std::filesystem::path& path) {
    preview::ProbeInfo info;
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: "a.tar.gz" gives "GZ", while ".jpg" and
    // "jpg" leave the format as it was.
    if (dot != std::string::npos && dot > 0) {
        info.format = base::utf8_lossy(std::string_view(name).substr(dot + 1));
        // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
        for (char& c : info.format)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return info;
}

}  // namespace

bool unchanged_since_probe(const std::filesystem::path& file, const preview::ProbeInfo& info) {
    struct stat st {};
    // Without a recorded time, or when stat fails, the answer is false, so a file that cannot be
    // compared counts as changed.
    return info.modified_ns && ::stat(file.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) == info.file_size &&
           nanoseconds(st.st_mtim) == *info.modified_ns;
}

unsigned probe_threads(std::size_t files, std::optional<unsigned> cores) {
    const unsigned workers =
        cores && *cores > 0 ? std::min(*cores, kMaxProbeWorkers) : kUnknownCoreProbeWorkers;
    // No more threads than files, but at least one: 3 files get at most 3 threads, and 0 files get
    // 1.
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, files)));
}

std::vector<ProbeResult> probe_all(const Prober* probe, const std::vector<std::filesystem::path>& files,
                                   ScanProgress& progress, std::optional<unsigned> cores) {
    std::vector<ProbeResult> results;
    results.reserve(files.size());
    if (!probe || !*probe) {
        for (const auto& file : files) results.push_back(by_extension(file));
        return results;
    }
    const unsigned threads = probe_threads(files.size(), cores.value_or(base::usable_cores()));
    // One thread's worth of work stays on the calling thread; an empty list also ends here, with
    // an empty result.
    if (threads < 2) {
        for (const auto& file : files) {
            if (progress.cancel.load()) {
                // Files left after a cancel still get an entry, which keeps results aligned with
                // files, but they are not counted as done.
                results.push_back(base::unexpected(std::string(kCancelled)));
                continue;
            }
            results.push_back(probe_guarded(*probe, file));
            progress.done.fetch_add(1);
        }
        return results;
    }

    // A slot still empty after the workers end belongs to a file that was not probed.
    std::vector<std::optional<ProbeResult>> table(files.size());
    std::mutex table_lock;
    // Each fetch_add hands an index to one worker. The counter runs past the end: with 5 files and
    // 2 workers it finishes at 7.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};  // a worker could not be started
    std::mutex fault_lock;
    std::optional<std::string> fault;
    {
        // Leaving this block joins the workers, which hold references to the locals above; after
        // it, table and fault are read without their locks.
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers.push_back(base::spawn_guarded<std::jthread>(
                    kProbeThread,
                    [&] {
                        for (;;) {
                            const std::size_t index = next.fetch_add(1);
                            if (index >= files.size() || progress.cancel.load() || stop.load()) return;
                            ProbeResult result = probe_guarded(*probe, files[index]);
                            progress.done.fetch_add(1);
                            std::lock_guard lock(table_lock);
                            table[index] = std::move(result);
                        }
                    },
                    [&](std::string message) {
                        std::lock_guard lock(fault_lock);
                        if (!fault) fault = std::move(message);
                    }));
            } catch (const std::system_error&) {
                stop.store(true);  // the started workers stop; the fault below reports it
                std::lock_guard lock(fault_lock);
                fault = "failed to spawn thread";
                break;
            }
        }
    }
    if (fault) base::fault(*fault == "failed to spawn thread" ? *fault : "a scoped thread panicked");
    for (auto& slot : table)
        results.push_back(slot ? std::move(*slot) : base::unexpected(std::string(kNotProbed)));
    return results;
}

}  // namespace vm::engine::import
