// AI denoise end to end: the built program without a window, driven over its control channel on a library
// of a camera JPEG and the tinydng DNG. A network written by the ONNX test writer is installed, the DNG is
// toggled and pumped until its denoised picture is ready; the render of the photo then starts from the
// picture (to the bit at Denoise 0, the blend at 50), an export uses it, and clearing deletes it. A
// program killed while it makes the picture leaves no file taken as current, and the photo is queued again
// after the restart.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <denoise_core/product.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <string>
#include <thread>
#include <vector>

#include "onnx_writer.hpp"
#include "ui_remote.hpp"

namespace denoise_program_test {

namespace fs = std::filesystem;
using vm::app::testing::at;
using vm::app::testing::FrameWatch;
using vm::app::testing::SamplePairLibrary;
using vm::app::testing::UiRemote;
namespace json = vm::json;

constexpr std::uint64_t kJpeg = 1;
constexpr std::uint64_t kDng = 2;
// Convolution channels of the test network: enough work that the picture takes a moment to make.
constexpr std::int64_t kChannels = 64;
constexpr std::uint64_t kRenderEdge = 800;
// Looks at the photo's state, 20 ms apart, before giving up.
constexpr int kStatePolls = 6'000;
constexpr auto kStateGap = std::chrono::milliseconds(20);

constexpr std::string_view kManifest =
    R"({"id":"mean","name":"Mean","version":"1","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A sparse file of `size` bytes at `path`: every byte reads as zero.
void sparse(const fs::path& path, std::uintmax_t size) {
    spit(path, "");
    fs::resize_file(path, size);
}

// A weight tensor of `out` × `in` kernels of side `k` whose output o copies input `pick(o)` at the centre.
template <class Pick>
std::vector<float> copying(std::int64_t out, std::int64_t in, std::int64_t k, Pick pick) {
    std::vector<float> w(static_cast<std::size_t>(out * in * k * k), 0.0f);
    for (std::int64_t o = 0; o < out; ++o)
        w[static_cast<std::size_t>(((o * in + pick(o)) * k + k / 2) * k + k / 2)] = 1.0f;
    return w;
}

// The 1 × 1 weights of 12 outputs from the channels: each output the mean of the first four channels.
std::vector<float> averaging() {
    constexpr std::int64_t kOutputs = 12;
    constexpr std::int64_t kPlanes = 4;
    constexpr float kShare = 1.0f / kPlanes;
    std::vector<float> w(static_cast<std::size_t>(kOutputs * kChannels), 0.0f);
    for (std::int64_t o = 0; o < kOutputs; ++o)
        for (std::int64_t c = 0; c < kPlanes; ++c) w[static_cast<std::size_t>(o * kChannels + c)] = kShare;
    return w;
}

// "model.onnx" and "denoise-model.json" in `folder`: two 3 × 3 convolutions of 64 channels copying the
// four planes and a 1 × 1 one before depth-to-space, which together give every sub-pixel the mean of
// the four planes (a strong smoothing that passes the self-test).
fs::path write_network(const fs::path& folder) {
    namespace w = vm::onnx_test;
    const auto conv = [](const std::string& in, const std::string& weights, const std::string& out,
                         std::int64_t k) {
        return w::node(
            "Conv", {in, weights}, {out},
            {w::attr_ints("kernel_shape", {k, k}), w::attr_ints("pads", {k / 2, k / 2, k / 2, k / 2})});
    };
    const auto model = w::model(w::graph(
        {{conv("x", "w1", "a", 3), conv("a", "w2", "b", 3), conv("b", "w3", "c", 1),
          w::node("DepthToSpace", {"c"}, {"y"},
                  {w::attr_int("blocksize", 2), w::attr_string("mode", "CRD")})},
         {w::float_tensor("w1", {kChannels, 4, 3, 3}, copying(kChannels, 4, 3, [](auto o) { return o % 4; })),
          w::float_tensor("w2", {kChannels, kChannels, 3, 3},
                          copying(kChannels, kChannels, 3, [](auto o) { return o; })),
          w::float_tensor("w3", {12, kChannels, 1, 1}, averaging())},
         {w::value_info("x", w::kFloat, {1, 4, std::string("H"), std::string("W")})},
         {w::value_info("y", w::kFloat, {1, 3, std::string("H"), std::string("W")})}}));
    spit(folder / "model.onnx", model.data());
    spit(folder / "denoise-model.json", kManifest);
    return folder / "model.onnx";
}

struct DenoiseLibrary : SamplePairLibrary {
    fs::path models = home.path / "denoise-models";
    fs::path offer = home.path / "offer";
    fs::path out = home.path / "out";
    DenoiseLibrary() { env.push_back("VELMORA_DENOISE_MODELS=" + models.string()); }
    // The sample pair, and the test network offered for install; false when the samples are missing.
    bool with_network() {
        if (!fill(denoise_program_test::kDng)) return false;
        write_network(offer);
        return true;
    }
};

// Installs the offered network (its answer) and turns AI denoise on for one photo.
json::Value install_model(UiRemote& r, const DenoiseLibrary& lib) {
    return r.command("denoise.models.install", fmt::format(R"({{"path":"{}","acknowledged":true}})",
                                                           (lib.offer / "model.onnx").string()));
}
void toggle(UiRemote& r, std::uint64_t id) {
    r.command("denoise.toggle", fmt::format(R"({{"id":{}}})", id));
}

std::string photo_state(UiRemote& r, std::uint64_t id) {
    return at(r.command("denoise.status", fmt::format(R"({{"id":{}}})", id)), {"photo", "state"}).as_string();
}

// Polls the photo's state until `done` holds of it; the last state seen.
template <class Done>
std::string wait_state(UiRemote& r, std::uint64_t id, Done done) {
    std::string last = photo_state(r, id);
    for (int i = 0; i < kStatePolls && !done(last); ++i) {
        std::this_thread::sleep_for(kStateGap);
        r.command("denoise.pump", R"({"pace":"full"})");
        last = photo_state(r, id);
    }
    return last;
}

// The photo rendered at the edge into `name`.png under the library's home; the PNG's bytes.
std::string rendered(UiRemote& r, DenoiseLibrary& lib, std::uint64_t id, const std::string& name) {
    const fs::path path = lib.home.path / (name + ".png");
    r.ok("ui.render", fmt::format(R"({{"id":{},"size":{},"path":"{}"}})", id, kRenderEdge, path.string()));
    return slurp(path);
}

void set_amount(UiRemote& r, std::uint64_t id, int amount) {
    r.command("develop.set",
              fmt::format(R"({{"ids":[{}],"control":"enhance.denoise","value":{}}})", id, amount));
}

// The one ".vmdn" file of the library's denoise folder, or an empty path.
fs::path picture_in(const DenoiseLibrary& lib) {
    fs::path found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(lib.dir / "denoise", ec))
        if (e.path().extension() == ".vmdn") found = e.path();
    return found;
}

TEST(DenoiseProgram, ToggleReadyRenderExportAndClear) {
    DenoiseLibrary lib;
    if (!lib.with_network()) GTEST_SKIP() << "samples missing";
    UiRemote r(lib.start());
    ASSERT_TRUE(r.client);

    const json::Value installed = install_model(r, lib);
    EXPECT_EQ(at(installed, {"model"}), json::Value("mean")) << json::to_string(installed);
    EXPECT_EQ(photo_state(r, kJpeg), "notApplicable");

    const std::string plain = rendered(r, lib, kDng, "plain");
    toggle(r, kDng);
    const std::string settled =
        wait_state(r, kDng, [](const std::string& s) { return s != "queued" && s != "running"; });
    ASSERT_EQ(settled, "ready");

    const fs::path picture = picture_in(lib);
    ASSERT_FALSE(picture.empty());
    const std::string key = picture.stem().string();
    EXPECT_TRUE(vm::denoise_core::product::is_current(picture, key));
    const auto made_at = fs::last_write_time(picture);

    // At Denoise 50 the render starts from the blend; at 0 it is the plain render to the byte.
    const std::string half = rendered(r, lib, kDng, "half");
    EXPECT_NE(half, plain);
    set_amount(r, kDng, 0);
    EXPECT_EQ(rendered(r, lib, kDng, "zero"), plain);

    // A full-size export renders from the picture, which it does not make again.
    set_amount(r, kDng, 50);
    const json::Value exported = r.command(
        "app.export",
        fmt::format(R"({{"ids":[{}],"dir":"{}","format":"png"}})", kDng, (lib.out / "on").string()));
    EXPECT_EQ(fs::last_write_time(picture), made_at);
    set_amount(r, kDng, 0);
    r.command("app.export",
              fmt::format(R"({{"ids":[{}],"dir":"{}","format":"png"}})", kDng, (lib.out / "off").string()));
    const std::string name = "tinydng_colorchart_canon-kiss-x4_uncompressed.png";
    ASSERT_TRUE(fs::exists(lib.out / "on" / name)) << json::to_string(exported);
    EXPECT_NE(slurp(lib.out / "on" / name), slurp(lib.out / "off" / name));

    // Cleared: the picture goes, and at 50 the render is no longer the blend.
    const json::Value cleared = r.command("denoise.clear");
    EXPECT_EQ(at(cleared, {"deleted"}), json::Value(1)) << json::to_string(cleared);
    EXPECT_FALSE(fs::exists(picture));
    r.command("denoise.pump", R"({"pace":"pause"})");
    set_amount(r, kDng, 50);
    EXPECT_NE(rendered(r, lib, kDng, "half-plain"), half);
    // A picture whose making began before the pause is let end before the quit: the program's end does
    // not wait for it, and the sanitizers' leak check would find its thread's blocks still held.
    for (int i = 0; i < kStatePolls && photo_state(r, kDng) == "running"; ++i)
        std::this_thread::sleep_for(kStateGap);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A 2 GiB file with no description beside it is refused before it is read: the answer comes at once and
// no frame of the program's frame thread is held up by hashing it.
TEST(DenoiseProgram, AWrongTwoGibFileIsRefusedWithoutAFrozenFrame) {
    constexpr std::uintmax_t kTwoGib = std::uintmax_t{1} << 31;
    constexpr auto kPollGap = std::chrono::milliseconds(20);
    constexpr auto kAnswerWait = std::chrono::seconds(60);
    DenoiseLibrary lib;
    if (!lib.fill(kDng)) GTEST_SKIP() << "samples missing";
    const fs::path big = lib.offer / "big.onnx";
    sparse(big, kTwoGib);
    UiRemote r(lib.start());
    ASSERT_TRUE(r.client);
    const auto port = r.program->control_port();
    ASSERT_TRUE(port);
    // The reply to an install of `path` on a connection of its own, and the time from the request to it.
    const auto install = [&](const fs::path& path) {
        vm::app::testing::Client other(*port);
        const auto start = std::chrono::steady_clock::now();
        other.send(
            fmt::format(R"({{"method":"command","params":{{"command":"denoise.models.install","params":)"
                        R"({{"path":"{}","acknowledged":true}}}},"id":1}})"
                        "\n",
                        path.string()));
        std::string reply = other.line(kAnswerWait).value_or("{}");
        return std::pair{std::move(reply), std::chrono::steady_clock::now() - start};
    };
    FrameWatch watch{r};
    r.frames(3);
    watch.start();
    std::pair<std::string, std::chrono::steady_clock::duration> answered_big;
    std::atomic<bool> answered{false};
    std::thread installing([&] {
        answered_big = install(big);
        answered = true;
    });
    while (!answered) {
        (void)watch.look();
        std::this_thread::sleep_for(kPollGap);
    }
    installing.join();
    const FrameWatch::Frame longest = watch.finish();
    // "At once" on this machine now: four times the slowest of three refusals of a small unknown file, and at
    // least a second; hashing the 2 GiB first takes seconds on a quiet machine and longer on a busy one. They
    // are asked after the watch: a long frame of theirs would set the longest frame the program counts,
    // which shows the watch a frame no look read only when it grows.
    constexpr std::uintmax_t kSmall = 4096;
    const fs::path small = lib.offer / "small.onnx";
    sparse(small, kSmall);
    std::chrono::steady_clock::duration slowest_small{};
    for (int i = 0; i < 3; ++i) slowest_small = std::max(slowest_small, install(small).second);
    const auto prompt =
        std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), 4 * slowest_small);
    const auto& [reply, took] = answered_big;
    const json::Value answer = *json::parse(reply);
    EXPECT_EQ(at(answer, {"ok"}), json::Value(false)) << reply;
    EXPECT_NE(reply.find("Velmora does not know this file."), std::string::npos) << reply;
    EXPECT_LT(took, prompt) << std::chrono::duration<double>(took).count() << " s";
    watch.expect_unfrozen(longest, "the install", "the large file was offered");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A 1 GiB file with its description beside it is read, copied and checked off the frame thread: while the
// install runs on a second connection the window keeps drawing (no frame held up by the file), the download
// table shows the bytes read so far under "local-install", and the answer is the install's own when it ends:
// a digest that differs from the file's is refused after the copy is checked, a matching one reaches the
// loader, which finds no network in zeros. Neither leaves a model folder.
TEST(DenoiseProgram, ALargeModelIsReadAndCheckedWithoutAFrozenFrame) {
    constexpr std::uintmax_t kOneGib = std::uintmax_t{1} << 30;
    constexpr auto kPollGap = std::chrono::milliseconds(20);
    constexpr auto kAnswerWait = std::chrono::seconds(60);
    // Each byte is read three times: hashed, copied and hashed again as the copy.
    constexpr std::uint64_t kReads = 3;
    struct Case {
        std::string_view name;
        std::string_view sha256;
        std::string_view refusal;
    };
    const Case cases[] = {
        {"digest differs", "0000000000000000000000000000000000000000000000000000000000000000",
         "the model file is not the one its description names (its SHA-256 differs)"},
        {"digest matches", "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14",
         "invalid parameters for `denoise.models.install`: "},
    };
    DenoiseLibrary lib;
    if (!lib.fill(kDng)) GTEST_SKIP() << "samples missing";
    const fs::path big = lib.offer / "model.onnx";
    sparse(big, kOneGib);
    UiRemote r(lib.start());
    ASSERT_TRUE(r.client);
    const auto port = r.program->control_port();
    ASSERT_TRUE(port);
    FrameWatch watch{r};
    r.frames(3);
    watch.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(
            lib.offer / "denoise-model.json",
            fmt::format(
                R"({{"id":"big","name":"Big","version":"1","domain":"bayerToRgb","tile":64,)"
                R"("overlap":16,"gain":{{"kind":"matchMean","nominal":1,"max_deviation":0.01}},"sha256":"{}"}})",
                c.sha256));
        std::string reply;
        std::atomic<bool> answered{false};
        std::thread installing([&] {
            vm::app::testing::Client other(*port);
            other.send(
                fmt::format(R"({{"method":"command","params":{{"command":"denoise.models.install","params":)"
                            R"({{"path":"{}","acknowledged":true}}}},"id":1}})"
                            "\n",
                            big.string()));
            reply = other.line(kAnswerWait).value_or("{}");
            answered = true;
        });
        std::uint64_t partly = 0;  // bytes read, seen while fewer than all were
        std::uint64_t total = 0;
        for (;;) {
            const json::Value rows = at(r.command("denoise.models.downloads"), {"downloads"});
            bool going = false;
            for (const json::Value& row : rows.as_array()) {
                if (at(row, {"id"}) != json::Value("local-install") ||
                    at(row, {"state"}) != json::Value("installing"))
                    continue;
                going = true;
                const auto bytes = static_cast<std::uint64_t>(at(row, {"bytes"}).number_as_f64());
                total = static_cast<std::uint64_t>(at(row, {"total"}).number_as_f64());
                if (bytes > 0 && bytes < total) partly = bytes;
            }
            if (!going && answered) break;
            (void)watch.look();
            std::this_thread::sleep_for(kPollGap);
        }
        installing.join();
        EXPECT_GT(partly, 0U) << "no progress seen";
        EXPECT_EQ(total, kReads * kOneGib);
        const json::Value answer = *json::parse(reply);
        EXPECT_EQ(at(answer, {"ok"}), json::Value(false)) << reply;
        EXPECT_NE(reply.find(c.refusal), std::string::npos) << reply;
        EXPECT_FALSE(fs::exists(lib.models / "big"));
    }
    const FrameWatch::Frame longest = watch.finish();
    watch.expect_unfrozen(longest, "the installs", "the large model was read and checked");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(DenoiseProgram, AKillWhileThePictureIsMadeLeavesNoPictureTakenAsCurrent) {
    DenoiseLibrary lib;
    if (!lib.with_network()) GTEST_SKIP() << "samples missing";
    {
        UiRemote r(lib.start());
        ASSERT_TRUE(r.client);
        install_model(r, lib);
        toggle(r, kDng);
        const std::string state = wait_state(r, kDng, [](const std::string& s) { return s != "queued"; });
        ASSERT_EQ(state, "running") << "the picture was made before the program could be killed";
        r.program->signal(SIGKILL);
        (void)r.program->wait();
    }
    // Whatever the kill left in the folder, nothing carries the photo's key as a whole picture.
    const fs::path left = picture_in(lib);
    if (!left.empty()) {
        EXPECT_FALSE(vm::denoise_core::product::is_current(left, left.stem().string())) << left;
    }

    UiRemote r(lib.start());
    ASSERT_TRUE(r.client);
    // The interface's own pump may have started the job again already.
    r.command("denoise.pump", R"({"pace":"pause"})");
    const std::string again = photo_state(r, kDng);
    EXPECT_TRUE(again == "queued" || again == "running") << again;
    EXPECT_EQ(wait_state(r, kDng, [](const std::string& s) { return s != "queued" && s != "running"; }),
              "ready");
    const fs::path picture = picture_in(lib);
    ASSERT_FALSE(picture.empty());
    EXPECT_TRUE(vm::denoise_core::product::is_current(picture, picture.stem().string()));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(DenoiseProgram, QuittingWhileThePictureIsMadeEndsCleanly) {
    DenoiseLibrary lib;
    if (!lib.with_network()) GTEST_SKIP() << "samples missing";
    UiRemote r(lib.start());
    ASSERT_TRUE(r.client);
    install_model(r, lib);
    toggle(r, kDng);
    ASSERT_EQ(wait_state(r, kDng, [](const std::string& s) { return s != "queued"; }), "running");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace denoise_program_test
