// The program's resident memory around single commands, read from /proc while the built program runs
// without a window: what a command takes while it runs goes back to the system once it has answered;
// through an import that adds photos batch after batch, what the program counts against what it holds;
// after a preview build, no memory left to come back resident while the program sits idle; through a
// preview build, what the program counts against what it holds; and thread heaps that grow without
// changing their mappings.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <base/sanitizers.hpp>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <optional>
#include <raster/image.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "distinct_copies.hpp"
#include "driven_library.hpp"
#include "heap_trim.hpp"

namespace vm::app::memory_program_test {
namespace {

using testing::Remote;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// How far above its level before a command the program may stay once the command has answered: the
// parameter's text and tree take some 45 MiB while it is read, and all but a little goes back.
constexpr std::uint64_t kKeptAfterCommand = 16 * kMiB;
// Ids "1000000,1000001,…": a parameter of about 3.8 MB.
constexpr std::size_t kArrayItems = 520'000;
constexpr std::uint64_t kFirstId = 1'000'000;
// The program settles after its start within this.
constexpr auto kSettle = std::chrono::seconds(3);
// How long the program may take to give the memory back on a loaded machine.
constexpr auto kGiveBack = std::chrono::seconds(10);
constexpr auto kPollGap = std::chrono::milliseconds(100);

// The resident bytes of process `pid` ("VmRSS" of its status file); 0 when unreadable.
std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The resident bytes once they are at most `limit`, or the last reading after kGiveBack.
std::uint64_t resident_within(pid_t pid, std::uint64_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveBack;
    std::uint64_t now = resident_bytes(pid);
    while (now > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollGap);
        now = resident_bytes(pid);
    }
    return now;
}

// Under a sanitizer's heap, the blocks a command frees wait in the address sanitizer's quarantine (256 MiB
// of them) before they are reused or given back, and its allocator gives free pages back only at an
// interval: the program runs with no quarantine and that interval short, so that the bound measures what
// the command keeps, as in the release tree.
constexpr std::string_view kSanitizerHeapOptions =
    "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100";

// `count` distinct copies of the sample in `folder`, named after it (IMG_5910_07.jpg).
std::optional<std::string> distinct_copies(const std::filesystem::path& folder, std::string_view sample,
                                           int count) {
    const std::filesystem::path named(sample);
    return testing::distinct_copies(folder, sample, count, [&](int i) {
        return fmt::format("{}_{:02}{}", named.stem().string(), i, named.extension().string());
    });
}

TEST(MemoryProgram, ACommandWithALargeParameterGivesItsMemoryBack) {
    testing::DrivenLibrary lib;
    if constexpr (base::kSanitizerHeap) {
        const char* given = std::getenv("ASAN_OPTIONS");
        lib.env.push_back(
            fmt::format("ASAN_OPTIONS={}{}{}", given ? given : "", given ? ":" : "", kSanitizerHeapOptions));
    }
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    const pid_t pid = remote.program->pid();
    remote.ok("library.info");
    std::this_thread::sleep_for(kSettle);
    const std::uint64_t before = resident_bytes(pid);
    ASSERT_GT(before, 0U);
    std::string ids;
    ids.reserve(kArrayItems * 8);
    for (std::size_t i = 0; i < kArrayItems; ++i) ids += fmt::format("{}{}", i ? "," : "", kFirstId + i);
    // Each command reads the whole parameter and answers: the journal's list keeps a short copy of it,
    // the preview build refuses the first id, which names no photo. Each is sent again, so that a later parse
    // takes the heap's trimmed pages; every time the program comes back to where it was before the first.
    struct Case {
        const char* command;
        const char* params;
        bool refused;
    };
    const Case cases[] = {
        {"journal.list", R"({{"list":[{}]}})", false},
        {"library.buildPreviews", R"({{"ids":[{}],"wait":true}})", true},
    };
    constexpr int kRepeats = 3;
    for (const Case& c : cases) {
        for (int round = 0; round < kRepeats; ++round) {
            const json::Value reply = remote.call(c.command, fmt::format(fmt::runtime(c.params), ids));
            const json::Value* ok = reply.find("ok");
            ASSERT_TRUE(ok && *ok == json::Value(!c.refused)) << c.command << " " << json::to_string(reply);
            const std::uint64_t after = resident_within(pid, before + kKeptAfterCommand);
            EXPECT_LE(after, before + kKeptAfterCommand)
                << c.command << " (time " << round + 1 << "): resident " << before / kMiB
                << " MiB before the commands, " << after / kMiB << " MiB after it";
        }
    }
    remote.quit();
}

// The import: square photos of 256 × 256 pixels (a thumbnail's size, so that each costs its thumbnail and
// little decoding), added 50 at a time while the loupe's filmstrip shows the newest.
constexpr std::size_t kImported = 1'200;
constexpr std::size_t kBatch = 50;
constexpr std::uint64_t kPhotoWidth = 256;
constexpr std::uint64_t kPhotoHeight = 256;
constexpr int kPhotoQuality = 85;
// The thumbnails the screen shows may come on top of those no view asks for.
constexpr std::uint64_t kShownThumbBytes = 16 * kMiB;
// What the program counts may miss this share of what it holds beyond its level before the import: the
// catalog's records of the photos and the heap's free pages that are not given back at once.
constexpr double kUncountedShare = 0.10;
constexpr auto kPreviewsLimit = std::chrono::seconds(60);
// The heap trimmer looks once a second: two looks after the last picture.
constexpr auto kTrimmed = std::chrono::seconds(2);

// A JPEG of the size above with colour in every pixel.
std::string photo_bytes() {
    const auto image = raster::Image<raster::Rgba8>::from_fn(kPhotoWidth, kPhotoHeight, [](auto x, auto y) {
        return raster::Rgba8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                             static_cast<std::uint8_t>((x * 7 + y * 13) % 251), 255};
    });
    const auto bytes =
        codecs::encode_jpeg(codecs::EncodeImage::rgba8(image), kPhotoQuality, codecs::Subsampling::S420, {});
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string();
}

std::uint64_t number_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value n = testing::at(v, keys);
    return n.is_number() ? static_cast<std::uint64_t>(n.number_as_f64()) : 0;
}

// An import that adds photos batch after batch while the loupe shows them: every photo the filmstrip
// showed on the way must not stay in memory beyond the bounds of the caches and textures, and what the
// memory report counts (the engine's caches, the textures' copies, the stage caches, what is kept for
// reuse) is what the program holds above its level before the import.
TEST(MemoryProgram, AnImportInBatchesHoldsWhatTheProgramCounts) {
    testing::DrivenLibrary lib;
    const std::string jpeg = photo_bytes();
    ASSERT_FALSE(jpeg.empty());
    const std::filesystem::path folder = lib.home.path / "photos";
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kImported; ++i) {
        paths.push_back((folder / fmt::format("p{:05}.jpg", i)).string());
        std::ofstream(paths.back(), std::ios::binary) << jpeg << fmt::format("copy {}", i);
    }
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    const pid_t pid = remote.program->pid();
    remote.ok("library.info");
    // The interface is looked at, so that its views make their pictures as the photos come.
    ASSERT_TRUE(remote.client->call(R"({"id":0,"method":"ui.inspect","params":{}})"));
    std::this_thread::sleep_for(kSettle);
    const std::uint64_t before = resident_bytes(pid);
    ASSERT_GT(before, 0U);
    for (std::size_t first = 0; first < kImported; first += kBatch) {
        std::string list;
        for (std::size_t i = first; i < first + kBatch && i < kImported; ++i)
            list += fmt::format("{}\"{}\"", i == first ? "" : ",", paths[i]);
        remote.ok("library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", list));
    }
    const auto deadline = std::chrono::steady_clock::now() + kPreviewsLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const json::Value progress = remote.ok("library.previewProgress");
        if (testing::at(progress, {"running"}) != json::Value(true)) break;
        std::this_thread::sleep_for(kPollGap);
    }
    std::this_thread::sleep_for(kTrimmed);
    const auto inspect = remote.client->call(R"({"id":0,"method":"ui.inspect","params":{}})");
    ASSERT_TRUE(inspect);
    const json::Value ui = testing::parse_reply(*inspect);
    const json::Value engine = remote.ok("library.memory");
    const std::uint64_t after = resident_bytes(pid);
    const std::uint64_t textures = number_at(ui, {"result", "memory", "textures", "bytes"});
    const std::uint64_t copies = number_at(ui, {"result", "memory", "textures", "cpuCopyBytes"});
    const std::uint64_t stages = number_at(ui, {"result", "memory", "stageCaches", "cpuBytes"});
    const std::uint64_t engine_bytes = number_at(engine, {"engineBytes"});
    ASSERT_GT(engine_bytes, 0U);
    ASSERT_GT(textures, 0U);
    EXPECT_LE(textures, ui::shell::render::kUnaskedThumbBytes + kShownThumbBytes)
        << "the thumbnail textures of " << kImported
        << " photos imported: " << number_at(ui, {"result", "memory", "textures", "count"}) << " of them, "
        << textures / kMiB << " MiB";
    EXPECT_LE(engine_bytes, number_at(engine, {"cacheBudget"}));
    // Under a sanitizer's heap the resident memory holds its own bookkeeping and quarantine: only the
    // counts are compared there.
    // The memory report counts the interface's share itself: what `ui.inspect` shows of the textures'
    // copies and the stage caches, and what is kept for the next render.
    const std::uint64_t counted = number_at(engine, {"countedBytes"});
    const std::uint64_t kept = number_at(engine, {"kept", "frames"}) + number_at(engine, {"kept", "arrays"}) +
                               number_at(engine, {"kept", "setAside"}) + number_at(engine, {"kept", "lists"});
    EXPECT_EQ(number_at(engine, {"interface", "textureCopies"}), copies) << json::to_string(engine);
    EXPECT_EQ(number_at(engine, {"interface", "stageCaches"}), stages) << json::to_string(engine);
    const std::uint64_t records = number_at(engine, {"catalog", "bytes"});
    EXPECT_EQ(counted, engine_bytes + copies + stages + kept + records) << json::to_string(engine);
    if constexpr (!base::kSanitizerHeap) {
        const std::uint64_t growth = after > before ? after - before : 0;
        EXPECT_LE(static_cast<double>(growth), static_cast<double>(counted) / (1.0 - kUncountedShare))
            << "resident " << before / kMiB << " MiB before the import, " << after / kMiB
            << " MiB after it; library.memory counts " << counted / kMiB << " MiB (engine "
            << engine_bytes / kMiB << ", texture copies " << copies / kMiB << ", stage caches "
            << stages / kMiB << ", kept for reuse " << kept / kMiB << ")";
    }
    remote.quit();
}

// The bytes of the mappings of process `pid` marked for huge pages (the "hg" flag of its smaps) that are
// not resident. The kernel's background collapsing fills every page of a marked 2 MiB range that holds
// any, a few megabytes every ten seconds, so these bytes become resident while the program sits idle.
std::uint64_t huge_marked_not_resident(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    std::uint64_t missing = 0, size = 0, resident = 0;
    for (std::string line; std::getline(in, line);) {
        std::uint64_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            size = end - begin;
            resident = 0;
        } else if (line.starts_with("Rss:")) {
            resident = std::stoull(line.substr(4)) * 1024;
        } else if (line.starts_with("VmFlags:") && (line + " ").find(" hg ") != std::string::npos) {
            missing += size > resident ? size - resident : 0;
        }
    }
    return missing;
}

// Copies of a phone photo and of a camera JPEG whose previews are built side by side: each photo's pixel
// arrays are cut out of the blocks the arrays of the photos before it left.
constexpr std::string_view kPhoneSample = "heic/immich_IMG_2682_iphone.heic";
constexpr std::string_view kCameraSample = "jpeg/IMG_5910.jpg";
constexpr int kPhones = 8;
constexpr int kCameraPhotos = 32;
// What may wait to come back after the build: arrays that are being written as the smaps are read (a
// thumbnail the interface renders meanwhile), looked at again a few times before the check.
constexpr std::uint64_t kNotResidentAtMost = 4 * kMiB;
constexpr int kLooks = 10;
constexpr auto kLookGap = std::chrono::milliseconds(200);

// After a preview build, every range of the program's memory marked for huge pages is resident: none
// waits to grow the resident memory while the program sits idle with nothing to do.
TEST(MemoryProgram, AfterAPreviewBuildNoMemoryWaitsToComeBackWhileIdle) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the pixel arrays come from the sanitizer's heap";
    testing::DrivenLibrary lib;
    const std::filesystem::path folder = lib.home.path / "photos";
    std::filesystem::create_directories(folder);
    std::string paths;
    for (const auto& [sample, count] :
         {std::pair{kPhoneSample, kPhones}, std::pair{kCameraSample, kCameraPhotos}}) {
        const std::optional<std::string> copies = distinct_copies(folder, sample, count);
        if (!copies) GTEST_SKIP() << "sample missing: " << testing::sample_dir() / sample;
        paths += fmt::format("{}{}", paths.empty() ? "" : ",", *copies);
    }
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    const pid_t pid = remote.program->pid();
    remote.ok("library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", paths));
    std::string ids;
    for (int i = 1; i <= kPhones + kCameraPhotos; ++i) ids += fmt::format("{}{}", i == 1 ? "" : ",", i);
    const json::Value done =
        remote.ok("library.buildPreviews", fmt::format(R"({{"ids":[{}],"wait":true}})", ids));
    EXPECT_EQ(testing::at(done, {"failed"}), json::Value(std::uint64_t{0})) << json::to_string(done);
    const auto deadline = std::chrono::steady_clock::now() + kPreviewsLimit;
    while (std::chrono::steady_clock::now() < deadline &&
           testing::at(remote.ok("library.previewProgress"), {"running"}) == json::Value(true))
        std::this_thread::sleep_for(kPollGap);
    std::uint64_t missing = huge_marked_not_resident(pid);
    for (int look = 1; look < kLooks && missing > kNotResidentAtMost; ++look) {
        std::this_thread::sleep_for(kLookGap);
        missing = huge_marked_not_resident(pid);
    }
    EXPECT_LE(missing, kNotResidentAtMost)
        << missing / kMiB << " MiB marked for huge pages are not resident yet (resident now "
        << resident_bytes(pid) / kMiB << " MiB)";
    remote.quit();
}

// A preview build of large camera JPEGs, camera JPEGs and raws side by side: while it runs, most of what
// the program holds above its start is the pictures of the photos in flight, which no cache holds.
constexpr std::string_view kLargeSample = "jpeg/libvips_ultra-hdr_gainmap.jpg";
constexpr std::string_view kRawSample = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr int kEachSample = 40;
// Readings of the resident size at the start, the best (lowest) of them taken.
constexpr int kSettledReads = 5;
constexpr auto kSampleGap = std::chrono::milliseconds(50);
// The share of the resident growth the counted bytes may miss or exceed, taken as the median of the
// reports during the build, each read between two resident readings (the lower one taken).
constexpr double kCountedWithin = 0.10;
constexpr std::size_t kFewestSamples = 3;

// The lowest of a few readings of the resident size, `gap` apart.
std::uint64_t settled_resident(pid_t pid) {
    std::uint64_t best = resident_bytes(pid);
    for (int i = 1; i < kSettledReads; ++i) {
        std::this_thread::sleep_for(kPollGap);
        best = std::min(best, resident_bytes(pid));
    }
    return best;
}

double counted_share(std::uint64_t counted, std::uint64_t resident, std::uint64_t start) {
    const std::uint64_t growth = resident > start ? resident - start : 1;
    return static_cast<double>(counted) / static_cast<double>(growth);
}

// Through a preview build, what library.memory counts (the caches, what is kept for reuse, the interface's
// copies, every pixel array alive and the files read) is the program's resident growth above its empty
// start within 10 %: the photos running side by side hold their decoded sources and renders outside every
// cache while the build runs.
TEST(MemoryProgram, ThroughAPreviewBuildTheCountedBytesAreTheResidentGrowth) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the resident memory holds the sanitizer's own";
    testing::DrivenLibrary lib;
    const std::filesystem::path folder = lib.home.path / "photos";
    std::filesystem::create_directories(folder);
    std::string paths;
    for (const std::string_view sample : {kLargeSample, kCameraSample, kRawSample}) {
        const std::optional<std::string> copies = distinct_copies(folder, sample, kEachSample);
        if (!copies) GTEST_SKIP() << "sample missing: " << testing::sample_dir() / sample;
        paths += fmt::format("{}{}", paths.empty() ? "" : ",", *copies);
    }
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    const pid_t pid = remote.program->pid();
    remote.ok("library.info");
    std::this_thread::sleep_for(kSettle);
    const std::uint64_t start = settled_resident(pid);
    ASSERT_GT(start, 0U);
    remote.ok("library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", paths));
    std::string ids;
    for (int i = 1; i <= 3 * kEachSample; ++i) ids += fmt::format("{}{}", i == 1 ? "" : ",", i);
    remote.ok("library.buildPreviews", fmt::format(R"({{"ids":[{}]}})", ids));
    std::vector<double> shares;
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + kPreviewsLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::uint64_t before = resident_bytes(pid);
        const std::uint64_t counted = number_at(remote.ok("library.memory"), {"countedBytes"});
        const std::uint64_t resident = std::min(before, resident_bytes(pid));
        if (testing::at(remote.ok("library.previewProgress"), {"running"}) != json::Value(true)) break;
        shares.push_back(counted_share(counted, resident, start));
        seen += fmt::format(" {}/{}", counted / kMiB, (resident - std::min(resident, start)) / kMiB);
        std::this_thread::sleep_for(kSampleGap);
    }
    ASSERT_GE(shares.size(), kFewestSamples) << "the build ended before it was looked at";
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    const double during = shares[shares.size() / 2];
    EXPECT_NEAR(during, 1.0, kCountedWithin) << "counted ÷ resident growth during the build, median of "
                                             << shares.size() << " (counted/grown MiB:" << seen << ")";
    remote.quit();
}

// A thread heap of the C library: a reserved range of this size, aligned to it, whose first part is usable
// ("rw-p") and the rest is not ("---p") until the heap grows into it.
constexpr std::uint64_t kThreadHeapRange = 64 * kMiB;

struct Mapping {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string perms;
    bool anonymous = false;
};

std::vector<Mapping> mappings(pid_t pid) {
    std::vector<Mapping> out;
    std::ifstream in(fmt::format("/proc/{}/maps", pid));
    for (std::string line; std::getline(in, line);) {
        Mapping m;
        char dash = 0;
        std::string offset, device, path;
        std::uint64_t inode = 0;
        std::istringstream fields(line);
        fields >> std::hex >> m.begin >> dash >> m.end >> m.perms >> offset >> device >> std::dec >> inode;
        std::getline(fields >> std::ws, path);
        m.anonymous = inode == 0 && path.empty();
        out.push_back(std::move(m));
    }
    return out;
}

// The usable part of every thread heap of process `pid`, in bytes.
std::vector<std::uint64_t> thread_heaps_usable(pid_t pid) {
    const std::vector<Mapping> maps = mappings(pid);
    std::vector<std::uint64_t> usable;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Mapping& m = maps[i];
        if (!m.anonymous || m.perms != "rw-p" || m.begin % kThreadHeapRange != 0) continue;
        const std::uint64_t range_end = m.begin + kThreadHeapRange;
        const bool whole = m.end == range_end;
        const bool reserved_after = i + 1 < maps.size() && maps[i + 1].begin == m.end &&
                                    maps[i + 1].end == range_end && maps[i + 1].perms == "---p";
        if (whole || reserved_after) usable.push_back(m.end - m.begin);
    }
    return usable;
}

// Every thread heap the program may make is made at its start with room to grow: growing within it needs
// no change of its mapping, the system call that threads allocating side by side for the first time
// would otherwise wait on one another for.
TEST(MemoryProgram, EveryThreadHeapHasRoomToGrowFromTheStart) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the sanitizer's heap is not the C library's";
    testing::DrivenLibrary lib;
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    remote.ok("library.info");
    const std::vector<std::uint64_t> usable = thread_heaps_usable(remote.program->pid());
    const auto ready = std::count_if(usable.begin(), usable.end(),
                                     [](std::uint64_t bytes) { return bytes >= kArenaReserve; });
    std::string sizes;
    for (const std::uint64_t bytes : usable)
        sizes += fmt::format(" {:.1f}", static_cast<double>(bytes) / kMiB);
    EXPECT_GE(ready, kMaxArenas - 1) << "usable MiB of the thread heaps:" << sizes;
    remote.quit();
}

}  // namespace
}  // namespace vm::app::memory_program_test
