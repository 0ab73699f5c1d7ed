#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/safe_file.hpp>
#include <condition_variable>
#include <engine/export/batch.hpp>
#include <engine/import/stale_temps.hpp>
#include <exception>
#include <filesystem>
#include <formats/export/names.hpp>
#include <mutex>
#include <new>
#include <preview/memory.hpp>
#include <set>
#include <system_error>
#include <thread>

namespace vm::engine::exports {

using formats::exports::Conflict;
using formats::exports::ExportOptions;
using formats::exports::sidecar_path;
using formats::exports::subfolder_levels;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFirstVariant = 2;
constexpr std::uint64_t kLastVariant = 999'999;

std::string without_trailing_slashes(std::string_view dir) {
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    return std::string(dir);
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return fmt::format("{}/{}", without_trailing_slashes(folder), name);
}

// The destination folder with the subfolder's levels below it; "." and ".." levels are dropped so
// the subfolder never leads out of the destination.
std::string output_folder(std::string_view dir, std::string_view subfolder) {
    std::string folder(dir);
    for (const std::string& level : subfolder_levels(subfolder)) folder = join(folder, level);
    return folder;
}

// "{stem}-{n}.{ext}", or "{stem}-{n}" for a name without a dot.
std::string variant(std::string_view name, std::uint64_t n) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{}-{}", name, n);
    return fmt::format("{}-{}.{}", name.substr(0, dot), n, name.substr(dot + 1));
}

PhotoResult failed(std::string error, std::string file, catalog::PhotoId photo) {
    PhotoResult out;
    out.kind = PhotoResult::Kind::Failed;
    out.error = std::move(error);
    out.file = std::move(file);
    out.photo = photo;
    return out;
}

PhotoResult skipped(std::string path) {
    PhotoResult out;
    out.kind = PhotoResult::Kind::Skipped;
    out.path = std::move(path);
    return out;
}

json::Value texts(const std::vector<std::string>& list) {
    json::Value out = json::Value::array();
    for (const std::string& text : list) out.push_back(text);
    return out;
}

using Produced = base::expected<Exported, std::string>;

// A photo's bytes or failure, or the fault that ended its production.
struct Outcome {
    std::optional<Produced> produced;
    std::exception_ptr fault;
};

constexpr std::string_view kWorkerName = "export-photo";
constexpr std::string_view kLogTarget = "velmora_engine::export";

// Produces a batch's photos in order, a window of `photos_in_flight` photos from the one the batch has
// reached (the window is sized once, for the machine, the memory budget and the batch's largest photo):
// on a worker thread and on the running thread while it waits for a photo. A photo ahead of the one
// reached runs marked as background work, so its decode waits for room in the memory work gate. A
// fault while producing a photo is raised again on the running thread when the batch reaches that
// photo, as if the photo had been produced there. Destroying the producer lets no further photo start
// and waits for the ones running, whose results are dropped.
class Producer {
  public:
    explicit Producer(std::vector<PreparedExport>& prepared)
        : prepared_(prepared),
          done_(prepared.size()),
          background_(preview::memory::is_background()),
          in_flight_(window_of(prepared)) {
        const std::size_t workers = std::min(prepared.size(), in_flight_) - (prepared.empty() ? 0 : 1);
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                threads_.push_back(base::spawn_guarded(kWorkerName, [this] { work(); }));
            } catch (const std::system_error&) {
                // without a worker the running thread produces every photo itself
            }
        }
    }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // The bytes of photo `index`, the batch having reached it; lets the photos after it start.
    // Raises the fault that ended the photo's production, if one did.
    Produced take(std::size_t index) {
        std::unique_lock lock(mutex_);
        reached_ = index;
        allowed_ = std::min(prepared_.size(), index + in_flight_);
        changed_.notify_all();
        while (!done_[index]) {
            if (claimed_ < allowed_)
                produce(claimed_++, lock);
            else
                changed_.wait(lock);
        }
        Outcome out = std::move(*done_[index]);
        done_[index].reset();
        lock.unlock();
        if (out.fault) std::rethrow_exception(out.fault);
        return std::move(*out.produced);
    }

  private:
    static std::size_t window_of(const std::vector<PreparedExport>& prepared) {
        std::uint64_t largest = 0;
        for (const PreparedExport& p : prepared) largest = std::max(largest, p.bytes);
        return photos_in_flight(base::usable_cores(), preview::memory::budget(), largest);
    }

    void work() {
        std::optional<std::size_t> mine;
        auto ran = base::catch_fault([&] {
            std::unique_lock lock(mutex_);
            for (;;) {
                changed_.wait(lock, [&] { return stopping_ || claimed_ < allowed_; });
                if (stopping_) return;
                mine = claimed_++;
                produce(*mine, lock);
                mine.reset();
            }
        });
        if (ran) return;
        base::log::record(base::log::Level::Error, kLogTarget, "export: a photo worker stopped: {}",
                          ran.error());
        {
            std::lock_guard lock(mutex_);
            if (mine && !done_[*mine]) done_[*mine] = Outcome{Produced(base::unexpected(ran.error())), {}};
            // the running thread produces the rest
        }
        changed_.notify_all();
    }

    // Runs photo `index` without the lock and records its outcome; a fault is kept for the running
    // thread, which reports and handles it as its own.
    void produce(std::size_t index, std::unique_lock<std::mutex>& lock) {
        const bool ahead = index > reached_;
        auto run = std::move(prepared_[index].run);
        const std::string name = prepared_[index].file_name;
        lock.unlock();
        Outcome out;
        try {
            auto once = std::move(run);
            out.produced = ahead || background_ ? preview::memory::as_background(once) : once();
        } catch (const std::bad_alloc&) {
            // Memory that could not be had fails this photo only; the batch goes on.
            out.produced =
                Produced(base::unexpected(fmt::format("the export of {} ran out of memory", name)));
        } catch (...) {
            out.fault = std::current_exception();
        }
        lock.lock();
        done_[index] = std::move(out);
        changed_.notify_all();
    }

    std::vector<PreparedExport>& prepared_;
    std::vector<std::optional<Outcome>> done_;
    const bool background_;
    const std::size_t in_flight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reached_ = 0;
    std::size_t allowed_ = 0;  // photos below this may start
    std::size_t claimed_ = 0;  // photos below this have started
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

struct Paths {
    std::string main;
    std::vector<std::string> sidecars;
};

Paths paths_of(const std::string& main, const Exported& e) {
    Paths p{main, {}};
    for (const auto& [extension, bytes] : e.sidecars) p.sidecars.push_back(sidecar_path(main, extension));
    return p;
}

}  // namespace

std::size_t photos_in_flight(unsigned cores, std::uint64_t budget, std::uint64_t largest) {
    const std::size_t busy = std::max<std::size_t>(kMinInFlight, cores / kThreadsPerPhoto);
    if (largest == 0) return kMinInFlight;
    return preview::memory::photos_side_by_side(busy, largest, budget);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

base::expected<void, WriteFailure> write_with(const std::string& path, std::string_view bytes, bool sync,
                                              bool replace) {
    const fs::path target(path);
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return base::unexpected(
                WriteFailure{fmt::format("{}: {}", target.parent_path().string(), ec.message())});
    }
    if (replace) {
        auto st = sync ? catalog::safe_file::write_atomic(target, bytes)
                       : catalog::safe_file::write_atomic_nosync(target, bytes);
        if (!st) return base::unexpected(WriteFailure{fmt::format("{}: {}", path, st.error().message)});
        return {};
    }
    bool offered = false;
    auto placed = catalog::safe_file::write_new_unique(bytes, [&]() -> std::optional<fs::path> {
        if (offered) return std::nullopt;
        offered = true;
        return target;
    });
    if (!placed) {
        const bool exists = placed.error().kind == catalog::IoErrorKind::AlreadyExists;
        return base::unexpected(WriteFailure{fmt::format("{}: {}", path, placed.error().message), exists});
    }
    return {};
}

base::expected<void, WriteFailure> write_file(const std::string& path, std::string_view bytes, bool replace) {
    return write_with(path, bytes, false, replace);
}

json::Value PhotoResult::to_json() const {
    json::Value out = json::Value::object();
    switch (kind) {
        case Kind::Written:
            out.set("bytes", bytes);
            out.set("height", height);
            if (!metadata_left_out.empty()) out.set("metadataLeftOut", texts(metadata_left_out));
            out.set("path", path);
            out.set("sidecars", texts(sidecars));
            out.set("width", width);
            break;
        case Kind::Skipped:
            out.set("skipped", path);
            break;
        case Kind::Failed:
            out.set("error", error);
            out.set("file", file);
            out.set("photo", photo.value);
            break;
    }
    return out;
}

json::Value results_json(const std::vector<PhotoResult>& results) {
    json::Value list = json::Value::array();
    for (const PhotoResult& result : results) list.push_back(result.to_json());
    return list;
}

base::expected<std::vector<PhotoResult>, std::string> run_batch(
    std::vector<PreparedExport> prepared, const ExportOptions& options, const Destination& destination,
    const FileWriter& writer, const Exists& exists, bool stop_on_error, const Progress& progress) {
    const std::string folder = output_folder(destination.dir, options.subfolder);
    const bool exact = destination.file.has_value() && prepared.size() == 1;
    std::set<std::string> used;
    std::vector<PhotoResult> results;
    std::vector<std::string> names;
    names.reserve(prepared.size());
    for (const PreparedExport& p : prepared) names.push_back(p.file_name);
    // The error that ends a batch of several photos names, after the failure's message, the photo that
    // failed, the files written before it and the photos after it, which were not tried.
    const auto stopped = [&](std::size_t index, const std::string& error) {
        if (names.size() <= 1) return error;
        std::string text = fmt::format("{}; failed: {}", error, names[index]);
        std::string written;
        for (const PhotoResult& r : results)
            if (r.kind == PhotoResult::Kind::Written)
                written += fmt::format("{}{}", written.empty() ? "" : ", ", r.path);
        if (!written.empty()) text += fmt::format("; written: {}", written);
        std::string left;
        for (std::size_t i = index + 1; i < names.size(); ++i)
            left += fmt::format("{}{}", left.empty() ? "" : ", ", names[i]);
        if (!left.empty()) text += fmt::format("; not tried: {}", left);
        return text;
    };
    Producer producer(prepared);

    for (std::size_t index = 0; index < prepared.size(); ++index) {
        if (!progress(index, prepared[index].file_name)) break;
        // A fault while producing the photo is reported by the guard and fails this photo only.
        auto guarded = base::catch_fault([&] { return producer.take(index); });
        Produced produced =
            guarded ? std::move(*guarded) : Produced(base::unexpected(std::move(guarded.error())));
        const PreparedExport item = std::move(prepared[index]);
        // A failure of this photo: the run's error, or a failed result and the next photo; logged
        // either way, so that no photo is left out without a word.
        std::optional<std::string> stop;
        const auto fail = [&](std::string message, std::string file) {
            base::log::record(base::log::Level::Warn, kLogTarget, "export: photo {} ({}) not written: {}",
                              item.photo.value, file, message);
            if (stop_on_error)
                stop = std::move(message);
            else
                results.push_back(failed(std::move(message), std::move(file), item.photo));
        };
        if (!produced) {
            fail(std::move(produced).error(), item.file_name);
            if (stop) return base::unexpected(stopped(index, *stop));
            continue;
        }
        const Exported& e = *produced;
        const auto taken = [&](const Paths& p) {
            if (used.contains(p.main) || exists(p.main)) return true;
            for (const std::string& s : p.sidecars)
                if (used.contains(s) || exists(s)) return true;
            return false;
        };
        // The first free variant at or after `first_n` (0: the name itself).
        const auto free_name = [&](std::uint64_t first_n) -> std::optional<Paths> {
            if (first_n == 0) {
                Paths p = paths_of(join(folder, e.file_name), e);
                if (!taken(p)) return p;
                first_n = kFirstVariant;
            }
            for (std::uint64_t n = first_n; n <= kLastVariant; ++n) {
                Paths p = paths_of(join(folder, variant(e.file_name, n)), e);
                if (!taken(p)) return p;
            }
            return std::nullopt;
        };

        std::optional<Paths> chosen;
        bool replace = true;
        if (exact) {
            chosen = paths_of(*destination.file, e);
        } else {
            Paths candidate = paths_of(join(folder, e.file_name), e);
            if (!taken(candidate) || options.conflict == Conflict::Overwrite) {
                replace = options.conflict == Conflict::Overwrite;
                chosen = std::move(candidate);
            } else if (options.conflict == Conflict::Skip) {
                base::log::record(base::log::Level::Info, kLogTarget, "export: photo {} skipped: {} exists",
                                  item.photo.value, candidate.main);
                results.push_back(skipped(candidate.main));
                continue;
            } else {
                replace = false;
                chosen = free_name(kFirstVariant);
                if (!chosen) {
                    fail(fmt::format("{}: no free file name",
                                     join(folder, variant(e.file_name, kFirstVariant))),
                         e.file_name);
                    if (stop) return base::unexpected(stopped(index, *stop));
                    continue;
                }
            }
        }

        // Place the files; without replacing, a file made meanwhile under the chosen name moves
        // "unique" on to the next free name and makes "skip" skip.
        std::optional<std::string> error;
        std::vector<std::string> written;
        bool skipped_late = false;
        for (;;) {
            error.reset();
            written.clear();
            std::vector<std::string> all{chosen->main};
            all.insert(all.end(), chosen->sidecars.begin(), chosen->sidecars.end());
            for (const std::string& p : all) {
                if (destination.library)
                    if (auto outside = outside_library(p, *destination.library); !outside) {
                        error = outside.error();
                        break;
                    }
                if (auto refused = item.guard ? item.guard->check(p) : base::expected<void, std::string>{};
                    !refused) {
                    error = refused.error();
                    break;
                }
            }
            if (error) break;
            // An export killed earlier while writing into this folder left its temporary files there.
            import_move::sweep_stale_temps_once(fs::path(chosen->main).parent_path());
            bool raced = false;
            for (std::size_t i = 0; i < all.size(); ++i) {
                const std::string_view bytes = i == 0 ? std::string_view(e.bytes) : e.sidecars[i - 1].second;
                auto w = writer(all[i], bytes, replace);
                if (!w) {
                    raced = w.error().exists && i == 0;
                    error = w.error().message;
                    break;
                }
                written.push_back(all[i]);
            }
            if (!raced) break;
            if (options.conflict == Conflict::Skip) {
                skipped_late = true;
                break;
            }
            used.insert(chosen->main);
            chosen = free_name(kFirstVariant);
            if (!chosen) {
                error =
                    fmt::format("{}: no free file name", join(folder, variant(e.file_name, kFirstVariant)));
                break;
            }
        }
        for (const std::string& p : written) used.insert(p);
        if (skipped_late) {
            base::log::record(base::log::Level::Info, kLogTarget, "export: photo {} skipped: {} exists",
                              item.photo.value, chosen->main);
            results.push_back(skipped(chosen->main));
            continue;
        }
        if (error) {
            fail(*error, chosen ? chosen->main : e.file_name);
            if (stop) return base::unexpected(stopped(index, *stop));
            continue;
        }
        PhotoResult out;
        out.path = chosen->main;
        out.sidecars.assign(written.begin() + 1, written.end());
        out.bytes = e.bytes.size();
        out.width = e.width;
        out.height = e.height;
        out.metadata_left_out = e.metadata_left_out;
        results.push_back(std::move(out));
    }
    return results;
}

}  // namespace vm::engine::exports
