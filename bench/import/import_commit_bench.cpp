// The import's commit and save on the synthetic 100,000-photo library, in the session: 10,000 ready
// files (the probe of a real sample file, each with its own path, name and content hash) become one
// "library.import" step through `commit_prepared` inside `Session::run_command`, with the journal
// append and its data sync that end the command. The import is undone again between runs, untimed.
//
//   Jpeg10k  10,000 camera JPEGs (samples/jpeg/IMG_5910.jpg), the import defaults as they stand
//   Raw10k   10,000 raw files of one camera (the tinydng DNG), its as-shot white balance and lens
//
// Each run checks that the import is one journal record and that every photo came in.

#include <fmt/format.h>

#include <cstdlib>
#include <engine/import/commit.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <library_on_disk.hpp>
#include <preview/fs_hooks.hpp>
#include <synthetic_library.hpp>

namespace {

using namespace vm;
namespace fs = std::filesystem;

constexpr std::size_t kFiles = 10'000;
constexpr int kRuns = 6;  // each run takes about a second: the first and five repeats
constexpr std::string_view kNow = "2026-10-01T09:30:00";
const fs::path kJpeg = "jpeg/IMG_5910.jpg";
const fs::path kRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

struct Fixture : bench::LibraryOnDisk {
    Fixture() : LibraryOnDisk("vm-import-commit-bench", catalog::synthetic::options_from_env()) {}
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::optional<preview::ProbeInfo> probe(const fs::path& sample) {
    const char* root = std::getenv("VM_SAMPLES_DIR");
    const fs::path file = fs::path(root ? root : VM_SAMPLES_DIR) / sample;
    auto info = preview::files::fs_hooks().prober(file.string());
    if (!info) return std::nullopt;
    return std::move(*info);
}

// `kFiles` ready files made from one probe; `round` keeps paths and hashes apart between runs.
engine::import::Prepared prepared(const preview::ProbeInfo& info, const fs::path& sample, std::size_t round) {
    engine::import::Prepared out;
    out.items.reserve(kFiles);
    const std::string ext = sample.extension().string();
    for (std::size_t i = 0; i < kFiles; ++i) {
        auto ready = std::make_unique<engine::import::ReadyFile>();
        ready->info = info;
        ready->info.content_hash = fmt::format("{:016x}{:016x}", round + 1, i + 1);
        ready->source = fmt::format("/card/{}/DCIM/IMG_{:05}{}", round, i, ext);
        ready->path = ready->source;
        out.items.emplace_back(std::move(ready));
    }
    out.scanned = kFiles;
    return out;
}

void commit_loop(benchmark::State& state, const char* name, const fs::path& sample) {
    auto& f = fixture();
    const auto info = probe(sample);
    if (!info) {
        state.SkipWithError("the sample file can't be probed");
        return;
    }
    const engine::import::ImportOptions options;
    bench::Laps laps(state, name);
    std::size_t round = 0;
    for (auto _ : state) {
        laps.next();
        laps.pause();
        engine::import::Prepared items = prepared(*info, sample, round++);
        const std::size_t photos = f.session->catalog().photos.size();
        const std::uint64_t seq = *f.session->journal_seq();
        laps.resume();
        auto r = f.session->run_command(
            "library.import", std::nullopt, [&](engine::Session& s) -> engine::CommandResult {
                auto report = engine::import::commit_prepared(s, options, kNow, std::move(items));
                if (!report) return base::unexpected(report.error());
                return json::Value(static_cast<std::uint64_t>(report->imported.size()));
            });
        laps.pause();
        const bool ok = r && f.session->catalog().photos.size() == photos + kFiles &&
                        f.session->journal_seq() == seq + 1 &&
                        f.session->execute("edit.undo", json::Value::object()).has_value() &&
                        f.session->catalog().photos.size() == photos;
        laps.resume();
        if (!ok) {
            state.SkipWithError(r ? "the import is not one record of every photo, or its undo failed"
                                  : r.error().to_string().c_str());
            break;
        }
    }
    laps.done();
}

void BM_Jpeg10k(benchmark::State& state) {
    commit_loop(state, "Jpeg10k", kJpeg);
}

void BM_Raw10k(benchmark::State& state) {
    commit_loop(state, "Raw10k", kRaw);
}

BENCHMARK(BM_Jpeg10k)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Raw10k)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
