// The segmentation model's background download against loopback servers: files fetched and verified,
// a failed download reported with running cleared, one download at a time, cancel, and the facade's
// wiring from its mirrors to the downloader.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <engine/segment/segmenter.hpp>
#include <filesystem>
#include <fstream>
#include <models/segment/downloader.hpp>
#include <string>
#include <thread>

#include "scripted_server.hpp"

namespace {

namespace fs = std::filesystem;
using vm::fetch::FileSpec;
using vm::models::segment::Downloader;
using vm::models::segment::DownloadStatus;
namespace ft = vm::fetch::test;

// Bounds the polling loops, so a download that never ends shows up as a failed check on running
// instead of an endless loop.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Polls every 5 ms and returns the last status seen. After the limit that status can still have
// running set, so callers check running before they rely on the rest.
DownloadStatus wait_idle(const Downloader& d) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    DownloadStatus st = d.status();
    while (st.running && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        st = d.status();
    }
    return st;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// comparing with non-empty content also proves that the file exists.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The process id keeps parallel test runs apart and the clock count keeps tests of one process
// apart. Each test declares its folder before the downloader or facade that writes into it, so the
// folder is removed after that object has ended.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("vm-sam3-dl-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        // The overload with an error code reports file errors without throwing; an exception
        // leaving a destructor would end the test binary.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// With a single attempt and short timeouts, a failing source is reported soon, well inside
// kWaitLimit.
vm::fetch::DownloadOptions quick_options() {
    vm::fetch::DownloadOptions o;
    o.connect_timeout = std::chrono::milliseconds(2000);
    o.stall_timeout = std::chrono::milliseconds(2000);
    o.attempts = 1;
    return o;
}

// sha256("abc")
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(SegmentDownload, FetchesVerifiesAndReportsTheLastFile) {
    ft::ScriptedServer server([](ft::Exchange& ex) {
        // The targets show that the file name is appended to the source's path after a slash. A
        // different join would get the 404 and fail the download.
        if (ex.request().target == "/m/vocab.json")
            ft::serve_body(ex, "{\"a\":1}");
        else if (ex.request().target == "/m/weights.bin")
            ft::serve_body(ex, "abc");
        else
            ex.send(ft::response_text(404, {}, std::string_view("no")));
    });
    TempDir dest;
    Downloader d;
    // The first entry has neither size nor digest, just an upper limit, while the second is pinned
    // by both.
    std::vector<FileSpec> files = {
        {.size = std::nullopt, .name = "vocab.json", .sha256 = std::nullopt, .max_size = 1024},
        {.size = 3, .name = "weights.bin", .sha256 = kAbcDigest, .max_size = 3}};
    // The outer result tells whether the start failed, the inner bool whether a download began, so
    // the outer one is asserted before it is dereferenced.
    auto started = d.start(files, {server.url("/m")}, dest.path, quick_options());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(*started);
    const DownloadStatus st = wait_idle(d);
    EXPECT_FALSE(st.running);
    EXPECT_TRUE(st.finished);
    EXPECT_FALSE(st.error) << *st.error;
    EXPECT_EQ(st.file, "weights.bin");
    // The progress reports count every byte fetched, the unpinned file's included.
    EXPECT_EQ(st.done, 10U);
    // The 7 bytes of {"a":1} and the 3 of abc make 10. The total ends at the same number although
    // vocab.json was given no size.
    EXPECT_EQ(st.total, 10U);
    EXPECT_EQ(read_text(dest.path / "vocab.json"), "{\"a\":1}");
    EXPECT_EQ(read_text(dest.path / "weights.bin"), "abc");
}

TEST(SegmentDownload, AWrongDigestIsAnErrorAndTheFileNeverLands) {
    // The body is as long as the pinned size of 3, so the size check cannot reject it and the
    // digest has to.
    ft::ScriptedServer server([](ft::Exchange& ex) { ft::serve_body(ex, "abd"); });
    TempDir dest;
    Downloader d;
    std::vector<FileSpec> files = {{.size = 3, .name = "weights.bin", .sha256 = kAbcDigest, .max_size = 3}};
    ASSERT_TRUE(d.start(files, {server.url("/m")}, dest.path, quick_options()));
    const DownloadStatus st = wait_idle(d);
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(st.finished);
    ASSERT_TRUE(st.error);
    EXPECT_NE(st.error->find("weights.bin"), std::string::npos) << *st.error;
    EXPECT_FALSE(fs::exists(dest.path / "weights.bin"));
}

TEST(SegmentDownload, OneAtATimeAndCancelStopsIt) {
    ft::SilentServer silent;
    TempDir dest;
    Downloader d;
    // With nothing running, cancel returns false; below, with a download under way, it returns
    // true.
    EXPECT_FALSE(d.cancel());
    std::vector<FileSpec> files = {{.size = 3, .name = "weights.bin", .sha256 = kAbcDigest, .max_size = 3}};
    const std::string source = "http://127.0.0.1:" + std::to_string(silent.port()) + "/m";
    auto options = quick_options();
    // A long stall timeout keeps the first download from ending by itself before the second start
    // and the running check are made.
    options.stall_timeout = std::chrono::milliseconds(20'000);
    ASSERT_TRUE(d.start(files, {source}, dest.path, options));
    auto second = d.start(files, {source}, dest.path, options);
    // A start during a running download is not an error: the result holds a value, and that value
    // is false.
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_TRUE(d.status().running);
    EXPECT_TRUE(d.cancel());
    const DownloadStatus st = wait_idle(d);
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(st.finished);
    // A cancelled download ends like a failed one, with an error set and finished left false.
    EXPECT_TRUE(st.error);
}

TEST(SegmentDownload, TheFacadeDownloadsFromItsMirrorsIntoTheModelFolder) {
    TempDir dest;
    vm::engine::segment::Segmenter seg;
    ::unsetenv("VELMORA_SAM3_MIRRORS");
    seg.dir = dest.path / "sam3";
    auto none = seg.start_download();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), vm::models::segment::no_mirrors_message());

    // A mirror where nothing listens: the start succeeds, the thread ends with the downloader's error.
    const std::string mirror = "http://127.0.0.1:" + std::to_string(ft::closed_port());
    { std::ofstream(dest.path / "sam3-mirrors.txt") << "# local\n" << mirror << "/\n"; }
    seg.mirrors_file = dest.path / "sam3-mirrors.txt";
    // The comment line is skipped and the trailing slash removed, so the one entry equals the
    // mirror as built above.
    ASSERT_EQ(seg.mirrors(), std::vector<std::string>{mirror});
    auto started = seg.start_download();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(*started);
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    // The same polling as wait_idle, which takes a Downloader and so cannot be handed the facade.
    while (seg.download_status().running && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const DownloadStatus st = seg.download_status();
    EXPECT_FALSE(st.running);
    EXPECT_FALSE(st.finished);
    ASSERT_TRUE(st.error);
    EXPECT_NE(st.error->find("vocab.json"), std::string::npos) << *st.error;
    // No byte arrived, yet the total is already the whole model's size, so it does not depend on
    // what the server answers.
    EXPECT_EQ(st.total, vm::engine::segment::kModelBytes);
    EXPECT_FALSE(seg.installed());
}

}  // namespace
