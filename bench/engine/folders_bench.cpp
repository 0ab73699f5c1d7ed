// Folder commands on a synthetic 100,000-photo library, wall and processor time, one run each:
//   folder.rename  a folder holding 10,000 of the photos, in a library on disk (the relink batch goes to
//                  the journal), then its undo
//   library.info   on that library
//   library.forgetLocal  50,000 untouched Local photos of folders browsed 60 days ago, all forgotten
//   bench_folders
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <catalog_into_session.hpp>
#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <synthetic_library.hpp>

namespace fs = std::filesystem;
using namespace vm;

namespace {

// The counts are tied together: `kInFolder` and `kLocal` must not exceed `kPhotos`, because
// `library_with` stops at the end of the library without reporting a shortfall. 50,000 Local
// photos over 50 folders make 1,000 per folder.
constexpr std::size_t kPhotos = 100'000;
constexpr std::size_t kInFolder = 10'000;
constexpr std::size_t kLocal = 50'000;
constexpr std::size_t kLocalFolders = 50;
constexpr const char* kLongAgo = "2026-08-01T12:00:00";  // 60 days before the session's clock

// Sums user and system time over all threads of the process, so a lap that runs in parallel can
// show more processor time than wall time.
double cpu_seconds() {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sec(self.ru_utime) + sec(self.ru_stime);
}

// Timing starts when the object is constructed, through the member initializers, so a `Lap` is
// declared right before the work it measures and `report` is called right after it.
struct Lap {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    void report(const std::string& what) const {
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        fmt::print("{:<58} {:9.1f} ms wall {:9.1f} ms cpu\n", what, w * 1e3, (cpu_seconds() - cpu) * 1e3);
    }
};

bool run(engine::Session& s, std::string_view name, const std::string& params) {
    auto parsed = json::parse(params);
    // Parameters that do not parse become an empty object, so the command still runs and then
    // succeeds or fails on its own terms.
    auto r = s.execute(name, parsed ? *parsed : json::Value::object());
    if (!r) fmt::print("{} failed: {}\n", name, r.error().to_string());
    return r.has_value();
}

// The synthetic library with the first `n` photos moved into `folder` (local: in `kLocalFolders`
// folders below it, untouched and Local).
catalog::Catalog library_with(const std::string& folder, std::size_t n, bool local) {
    catalog::synthetic::Options options;
    options.photos = kPhotos;
    catalog::synthetic::Library lib = catalog::synthetic::make_library(options);
    // Counts the photos moved so far, in the iteration order of `lib.photos`; the rest keep their
    // synthetic source.
    std::size_t i = 0;
    for (auto& [id, shared] : lib.photos) {
        if (i == n) break;
        // The library holds photos as pointers to const, so a change means copying the photo,
        // editing the copy and putting a new pointer in its place.
        catalog::Photo p = *shared;
        // Local photos are dealt out in turn: photo 0 goes to `f00`, photo 49 to `f49`, photo 50
        // to `f00` again.
        const std::string dir = local ? fmt::format("{}/f{:02}", folder, i % kLocalFolders) : folder;
        p.source = catalog::Source::file(fmt::format("{}/{}", dir, p.file_name));
        if (local) {
            p.local = true;
            p.set_local_baseline();
        }
        shared = std::make_shared<const catalog::Photo>(std::move(p));
        ++i;
    }
    if (local) {
        // Local photos are referenced by no album or stack.
        lib.albums.clear();
        lib.stacks.clear();
    }
    return catalog::synthetic::to_catalog(std::move(lib));
}

}  // namespace

int main() {
    // `mkdtemp` replaces the X characters in place, so the pattern has to be a writable string,
    // and `base` may be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "vm-folders-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path base = pattern;
    const std::string trip = (base / "photos" / "Trip").string();
    fs::create_directories(trip);
    {
        // The block ends this session, and with it the use of the library on disk, before the
        // directory is removed below.
        engine::Session s;
        if (!s.open_library(base / "Lib.vmlx")) return 1;
        if (!vm::bench::add_catalog(s, library_with(trip, kInFolder, false))) return 1;
        // Compacting before the first lap keeps its cost out of the rename figure.
        if (!s.compact_library()) return 1;
        {
            Lap lap;
            if (!run(s, "folder.rename", fmt::format(R"({{"path":"{}","name":"Paris"}})", trip))) return 1;
            lap.report(fmt::format("folder.rename of {} photos among {}", kInFolder, kPhotos));
        }
        {
            // Undo acts on the latest command, so this lap has to follow the rename directly.
            Lap lap;
            if (!run(s, "edit.undo", "{}")) return 1;
            lap.report("edit.undo of it (the folder moves back)");
        }
        {
            Lap lap;
            if (!run(s, "library.info", "{}")) return 1;
            lap.report("library.info");
        }
    }
    {
        // No library is opened here, unlike in the first session.
        engine::Session s;
        if (!vm::bench::add_catalog(s, library_with("/old", kLocal, true))) return 1;
        // The folder names must match those built in `library_with`, `/old/f00` to `/old/f49`, or
        // the dates would land on folders without photos.
        for (std::size_t f = 0; f < kLocalFolders; ++f)
            if (!s.apply_system(
                    catalog::Op{catalog::Op::SetBrowsed{fmt::format("/old/f{:02}", f), kLongAgo}}))
                return 1;
        {
            // The dry run goes first because the real run takes away the photos it has to look at.
            Lap lap;
            if (!run(s, "library.forgetLocal", R"({"dryRun":true})")) return 1;
            lap.report(fmt::format("library.forgetLocal, dry run over {} Local photos", kLocal));
        }
        Lap lap;
        if (!run(s, "library.forgetLocal", "{}")) return 1;
        lap.report(fmt::format("library.forgetLocal of {} Local photos among {} ({} left)", kLocal, kPhotos,
                               s.catalog().photos.size()));
    }
    // With an error code `remove_all` does not throw, so a failed cleanup leaves the exit status
    // at 0.
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
