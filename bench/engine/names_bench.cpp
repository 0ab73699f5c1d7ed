// Renames and sidecars at library scale: planning and applying a rename of 10,000 photos with their
// sidecars, and saving 1,000 sidecars merged into other applications' files, beside exiftool copying
// the same packet into the same 1,000 sidecars in one process.
//
//   bench_engine_names [folder]   (default: a fresh folder under /tmp)

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/op.hpp>
#include <cstdio>
#include <engine/rename/plan.hpp>
#include <engine/session/session.hpp>
#include <engine/sidecar/write.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "laps.hpp"
#include "peer_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm;

constexpr std::size_t kRenamePhotos = 10'000;
constexpr std::size_t kSidecarPhotos = 1'000;
// Repeats after the first run: the loops go from 0 to kRuns inclusive, so each case runs four
// times and the first is reported apart.
constexpr int kRuns = 3;

// Wall and processor time of one run, in milliseconds.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// User plus system time of this process so far, over all its threads. Child processes are not in
// it, which is why the exiftool case reads RUSAGE_CHILDREN instead.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Takes the difference of both clocks around one call. A run that returns false only prints a
// message: its time is still returned and enters the figures, so check stderr before using them.
Timing timed(const std::function<bool()>& f) {
    const double c = cpu_ms();
    const auto t = bench::Clock::now();
    if (!f()) std::fprintf(stderr, "a run failed\n");
    return {bench::ms_since(t), cpu_ms() - c};
}

// Takes its own copy, so sorting leaves the caller's run order alone. With three repeats it
// returns index 1, the middle one; with an even count, the upper of the two middle values. The
// vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* what, const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    // Starts at 1 because run 0 is printed as the first run. The medians therefore need at least
    // two entries in `runs`.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        wall.push_back(runs[i].wall);
        cpu.push_back(runs[i].cpu);
    }
    std::printf("%-58s first %9.1f ms (cpu %9.1f)   median of repeats %9.1f ms (cpu %9.1f)\n", what,
                runs[0].wall, runs[0].cpu, median(wall), median(cpu));
}

void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Adds one photo per path to the session's catalog, as one system change.
std::vector<catalog::PhotoId> add_photos(engine::Session& s, const std::vector<std::string>& paths) {
    catalog::Op::Batch batch;
    std::vector<catalog::PhotoId> ids;
    for (const auto& p : paths) {
        const auto id = s.new_photo_id();
        ids.push_back(id);
        batch.ops.emplace_back(catalog::Op::AddPhoto{
            catalog::Photo::make(id, catalog::Source::file(p), fs::path(p).filename().string(), "jpeg", 1, 1,
                                 "2026-01-01T00:00:00")});
    }
    if (!s.apply_system(catalog::Op{std::move(batch)})) std::fprintf(stderr, "adding photos failed\n");
    return ids;
}

void rename_bench(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kRenamePhotos; ++i) {
        const std::string stem = fmt::format("IMG_{:05}", i);
        paths.push_back((dir / (stem + ".jpg")).string());
        spit(paths.back(), "photo bytes");
        spit(dir / (stem + ".xmp"), "<x:xmpmeta/>");
    }
    // No library is opened, so the session works in memory and the rename times hold no journal
    // write.
    engine::Session s;
    const auto ids = add_photos(s, paths);
    std::vector<Timing> plan, apply;
    for (int run = 0; run <= kRuns; ++run) {
        // The template alternates so that each run really changes names: run 0 turns IMG_00000
        // into a Trip_ name, run 1 turns that into a Home_ name, run 2 goes back to Trip_. With
        // one template, later runs would ask for names the photos already have.
        const std::string tmpl = run % 2 == 0 ? "Trip_{seq:5}" : "Home_{seq:5}";
        std::vector<engine::rename::RenamePlan> plans;
        plan.push_back(timed([&] {
            // The plans are kept outside the lambda because the apply step below uses them. They
            // must be made anew in each run, since the previous apply has changed the names they
            // start from.
            plans = s.plan_rename(ids, tmpl, 1);
            return plans.size() == kRenamePhotos;
        }));
        apply.push_back(timed([&] {
            auto r = s.apply_rename(plans);
            return r && *r == kRenamePhotos;
        }));
    }
    print("plan a rename of 10,000 photos", plan);
    print("apply it: 10,000 photos and 10,000 sidecars moved", apply);
}

void sidecar_bench(const fs::path& dir, const fs::path& samples) {
    const fs::path photos = dir / "photos";
    const fs::path originals = dir / "originals";
    fs::create_directories(photos);
    fs::create_directories(originals);
    const std::string foreign = slurp(samples / "xmp" / "IMG_5910.xmp");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kSidecarPhotos; ++i) {
        const std::string stem = fmt::format("P_{:04}", i);
        paths.push_back((photos / (stem + ".jpg")).string());
        spit(paths.back(), "photo bytes");
        // The untouched sidecars live in their own folder, beside neither the photos nor their
        // saved sidecars, so a run cannot alter the copies that restore() takes.
        spit(originals / (stem + ".xmp"), foreign);
    }
    // Puts the foreign sidecars back next to the photos, overwriting what the last run wrote. Both
    // sides call it before each run and outside the timing, so every save merges into the same
    // starting bytes. The first call is also what creates the sidecars there.
    auto restore = [&] {
        for (const auto& e : fs::directory_iterator(originals))
            fs::copy_file(e.path(), photos / e.path().filename(), fs::copy_options::overwrite_existing);
    };
    engine::Session s;
    const auto ids = add_photos(s, paths);
    json::Array id_list;
    for (auto id : ids) id_list.emplace_back(id.value);
    json::Value params = json::Value::object();
    params.set("ids", json::Value(id_list));
    params.set("rating", 4);
    s.select(engine::Selection::single(ids.front()));
    if (!s.execute("photo.rate", params)) std::fprintf(stderr, "rating failed\n");
    // The same parameter object serves the save command, which is to get the ids alone.
    params.as_object().erase("rating");

    std::vector<Timing> ours;
    for (int run = 0; run <= kRuns; ++run) {
        restore();
        ours.push_back(timed([&] {
            auto r = s.execute("photo.saveMetadataToFile", params);
            // The run counts as successful only if all 1,000 sidecars are listed as merged.
            return r && r->find("merged")->as_array().size() == kSidecarPhotos;
        }));
    }
    print("ours: save 1,000 sidecars merged into Lightroom's", ours);

    const fs::path ref = dir / "packet.xmp";
    // Built after the rating, from the first photo alone: exiftool copies this one packet into all
    // the sidecars.
    spit(ref, engine::sidecar::sidecar_packet(*s.catalog().photo(ids.front()), s.catalog()));
    std::vector<Timing> peer;
    for (int run = 0; run <= kRuns; ++run) {
        restore();
        // RUSAGE_CHILDREN adds up all children waited for so far, so one run's processor time is
        // the difference between readings before and after it.
        rusage before{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        // The folder also holds the .jpg files, so `-ext xmp` limits the work to sidecars.
        // `-overwrite_original` keeps exiftool from leaving backup copies in the folder.
        const auto r = bench::run_peer({"exiftool", "-q", "-overwrite_original", "-ext", "xmp",
                                        "-tagsfromfile", ref.string(), "-xmp:all", photos.string()},
                                       true);
        rusage after{};
        ::getrusage(RUSAGE_CHILDREN, &after);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        const double cpu =
            ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        // Without a peer result there is nothing to compare; our own figures are already printed
        // by then.
        if (!r) {
            std::printf("exiftool is not available: no peer figure\n");
            return;
        }
        peer.push_back({r->first, cpu});
    }
    print("exiftool -tagsfromfile: the same 1,000 sidecars (process)", peer);
    std::vector<double> o, p;
    for (std::size_t i = 1; i < ours.size(); ++i) o.push_back(ours[i].wall);
    for (std::size_t i = 1; i < peer.size(); ++i) p.push_back(peer[i].wall);
    // Above 1 means exiftool took longer: medians of 3,000 ms and 1,500 ms print 2.0. First runs
    // are left out on both sides.
    std::printf("ratio exiftool / ours (median wall time): %.1f\n", median(p) / median(o));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/vm-bench-names-XXXXXX";
        dir = ::mkdtemp(name);
    }
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    std::printf("folder %s; load average %s; first run and median of %d repeats\n", dir.c_str(),
                bench::load_average().c_str(), kRuns);
    rename_bench(dir / "rename");
    sidecar_bench(dir / "sidecars", samples);
    // Only a folder made here is removed; one given as an argument stays with its contents.
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
