// The masks area end to end: the built program without a window, driven over its control channel, on a
// library filled by the engine driver: masks of every kind and their edits, AI masks answered by the
// scripted model on later frames, the dust finder on the DNG sample with painted specks, red eye (its
// effect measured on a picture with painted red pupils), and everything acknowledged still there after
// a SIGKILL and a restart.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <engine/segment/segmenter.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "driven_library.hpp"
#include "model_tensors.hpp"
#include "painted_dust.hpp"
#include "painted_eyes.hpp"

namespace vm::app::masks_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sample paths are relative to testing::sample_dir(). They also go to copy_sample and
// write_dusty_dng, so have_mask_samples() and fill() have to keep using the same two names.
constexpr const char* kMaskJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kMaskDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// These ids follow from the order of steps in MaskLibrary::fill(): two synthetic photos take 1 and
// 2, then the JPEG gets 3 and the DNG gets 4. Adding a photo earlier or swapping the two paths
// there shifts them.
constexpr std::uint64_t kMaskJpegId = 3;
constexpr std::uint64_t kMaskDngId = 4;
// Specks painted into the DNG on its smooth background, as fractions of the developed photo.
const std::vector<geom::Point> kProgramSpecks = {
    {0.2, 0.3}, {0.2, 0.5}, {0.2, 0.7}, {0.12, 0.85}, {0.88, 0.12}};
// An upper bound for the scripted model, not a fixed wait: the polling loops leave as soon as
// their condition holds, so a large limit costs time only when an answer is missing.
constexpr auto kAnswerLimit = 30s;
// The model of this build encodes a picture in seconds of processor time; a loaded machine takes longer.
constexpr auto kModelAnswerLimit = 600s;

// Walks nested objects key by key. A missing key, or a step into something that is not an object,
// gives a null value instead of a failure, so callers can compare the result directly. It returns
// a copy, which lets callers pass the temporary reply of a command and keep the result.
json::Value mask_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* at = &v;
    for (std::string_view k : keys) {
        at = at->is_object() ? at->find(k) : nullptr;
        if (!at) return json::Value();
    }
    return *at;
}

// Two synthetic photos, the JPEG and the DNG with painted dust; the JPEG active.
struct MaskLibrary : testing::DrivenLibrary {
    // Has to run before a MaskRemote is built on the library, since the tests rely on the photos
    // being there from the first command. It returns void because the fatal ASSERT_EQ can only be
    // used in such a function.
    void fill() {
        const fs::path dusty = home.path / "dusty.dng";
        // The dusty copy is written under the temporary home, so the sample itself stays
        // unchanged.
        engine::test_files::write_dusty_dng(testing::sample_dir() / kMaskDng, dusty, kProgramSpecks);
        // The driver takes one JSON step per line and answers with one line per step, so each step
        // ends in a newline and the expected text below has three lines.
        std::string lines = "{\"step\":\"addPhotos\",\"count\":2}\n";
        lines += fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kMaskJpeg).string(),
                             dusty.string()) +
                 "\n";
        lines += "{\"step\":\"select\",\"ids\":[3],\"active\":3}\n";
        // Comparing the full reply pins the ids as well as the success: [3,4] is what kMaskJpegId
        // and kMaskDngId stand on.
        ASSERT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":[3,4]}\n{\"ok\":null}\n");
    }
    // A model folder with the three model files, answered by the scripted model.
    void scripted_model(int delay_ms) {
        const fs::path model = home.path / "sam3";
        fs::create_directories(model);
        // One byte is enough here: the tests using this folder expect the model to be reported as
        // installed, and the answers come from the script.
        for (const char* f : {"model.safetensors", "vocab.json", "merges.txt"})
            std::ofstream(model / f) << "x";
        // The environment of a process is fixed when it starts, so this has to be in the list
        // before the MaskRemote is constructed.
        env.push_back("VELMORA_SAM3_DIR=" + model.string());
        // The delay is in milliseconds. It gives a test time to send further commands before the
        // first answer arrives, for example one second with 1000.
        env.push_back(fmt::format("VELMORA_SAM3_SCRIPTED={}", delay_ms));
    }
    // A narrow model folder (the published geometry, few weights) for the model of this build, whose detector
    // lets every query pass so that text prompts find something.
    void narrow_model() {
        const fs::path model = home.path / "sam3";
        auto specs = segment::testing::model_tensors(segment::testing::narrow());
        // Changes the tensors in place, so it has to come between making them and writing the
        // folder; both calls need the same narrow geometry.
        segment::testing::confident_detector(specs, segment::testing::narrow());
        segment::testing::write_model_folder(model, specs, 5);
        env.push_back("VELMORA_SAM3_DIR=" + model.string());
        // The test of this model counts lines in the program's error output, so the filter must
        // let the segmentation worker's debug messages through.
        env.push_back("VM_LOG_FILTER=warn,velmora*=info,velmora_engine::segment::worker=debug");
    }
};

struct MaskRemote : testing::Remote {
    using Remote::Remote;
    // Gives the whole reply as text, so a test can compare it exactly: an additional member such
    // as "pending" makes the comparison fail.
    std::string text(std::string_view command, std::string_view params = "{}") {
        return json::to_string(ok(command, params));
    }
    json::Value develop(std::uint64_t id) { return ok("develop.get", fmt::format(R"({{"id":{}}})", id)); }
    // Reads the label of the step that undo would take back, or null when the state has none.
    json::Value undo_label() { return mask_at(ok("library.state"), {"undo"}); }
    // The local adjustments of a photo: masks, spots and red eye.
    std::string local(std::uint64_t id) {
        // One reply feeds all three parts, so they describe the same moment. The texts are simply
        // joined: the result is meant for equality checks before and after an undo or a restart,
        // not for parsing.
        const json::Value d = develop(id);
        return json::to_string(mask_at(d, {"masks"})) + json::to_string(mask_at(d, {"spots"})) +
               json::to_string(mask_at(d, {"red_eye"}));
    }
};

// Reads the masks of a photo until `done` holds of them, the limit passes, or the program has had no
// AI-mask job queued or running for a few reads in a row: every read runs a frame, whose poll applies
// the answers that have arrived, so an answer still missing then will not come.
json::Value masks_once(MaskRemote& r, std::uint64_t id, const std::function<bool(const json::Value&)>& done,
                       std::chrono::steady_clock::time_point until) {
    // The third idle read ends the wait before its sleep, so about 100 ms pass between the first
    // idle read and giving up. One idle read is not enough, because an answer may be finished but
    // not yet applied.
    constexpr int kIdleReads = 3;
    constexpr auto kReadGap = 50ms;
    int idle = 0;
    json::Value masks;
    // When `until` has already passed, no read is made and the result is a null value, not an
    // empty list.
    while (std::chrono::steady_clock::now() < until) {
        // The status is read before the masks on purpose. In the other order, a job could finish
        // between the two reads: the masks would lack its answer while the status already said
        // idle.
        const json::Value status = r.ok("segment.model.status");
        masks = mask_at(r.develop(id), {"masks"});
        // Tested before the idle count, so masks that are complete on the last permitted read
        // still count as done. The caller has to check `done` again, because the loop also ends on
        // idleness and on the limit.
        if (done(masks)) break;
        // Comparing with a JSON true makes an absent member count as not working.
        const bool working = mask_at(status, {"busy"}) == json::Value(true) ||
                             mask_at(status, {"analyzing"}) == json::Value(true);
        // Any working read starts the count again, so only consecutive idle reads end the wait.
        idle = working ? 0 : idle + 1;
        if (idle == kIdleReads) break;
        std::this_thread::sleep_for(kReadGap);
    }
    return masks;
}

// The samples are optional on a machine: tests that need them skip themselves instead of failing.
bool have_mask_samples() {
    return fs::exists(testing::sample_dir() / kMaskJpeg) && fs::exists(testing::sample_dir() / kMaskDng);
}

TEST(MasksProgram, MasksOfEveryKindTheirEditsAndRedEyeSurviveAKill) {
    if (!have_mask_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskLibrary lib;
    lib.fill();
    // Declared outside the block so that it outlives the first MaskRemote, which must be gone
    // before a second program opens the same library.
    std::string kept;
    {
        MaskRemote r(lib);
        // A segmentation sent with the request. With it, the object and prompt masks are added at
        // once and answer with their id; without it, the later AI tests get "pending" for the same
        // kinds.
        const std::string seg = R"({"side":1,"data":"AwA="})";
        // The order fixes the ids used below: 1 is the mask of the empty request, which becomes
        // radial, 2 linear, 3 luminance range, 4 colour range, 5 brush, 6 sky, 7 subject, 8
        // background, 9 object and 10 prompt.
        const std::vector<std::string> adds = {
            R"({})",
            R"({"kind":"linear","start":[0.1,0.1],"end":[0.9,0.9]})",
            R"({"kind":"luminanceRange","lo":0.2})",
            R"({"kind":"colorRange","samples":[[0.5,0.1,0.1]]})",
            R"({"kind":"brush"})",
            R"({"kind":"sky"})",
            R"({"kind":"subject"})",
            R"({"kind":"background","name":"Back"})",
            fmt::format(R"({{"kind":"object","points":[[0.5,0.5]],"seg":{}}})", seg),
            fmt::format(R"({{"kind":"prompt","text":"tree","seg":{}}})", seg),
        };
        // Ids start at 1 and the new mask becomes active, so the entry at i = 4, the brush, must
        // answer {"activeMask":5}.
        for (std::size_t i = 0; i < adds.size(); ++i)
            EXPECT_EQ(r.text("mask.add", adds[i]), fmt::format(R"({{"activeMask":{}}})", i + 1)) << adds[i];
        EXPECT_EQ(r.undo_label(), json::Value("Add Mask"));
        // Kind names are matched with their case. The refused request uses up no id: the duplicate
        // made below still gets 11 after ten successful adds.
        EXPECT_EQ(r.error("mask.add", R"({"kind":"Radial"})"),
                  "invalid parameters for `mask.add`: unknown mask kind `Radial` "
                  "(brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt)");
        EXPECT_EQ(r.text("mask.brushStroke", R"({"id":5,"points":[[0.2,0.2],[0.3,0.3]]})"),
                  R"({"activeMask":5})");
        EXPECT_EQ(r.undo_label(), json::Value("Brush"));
        // The new component lands behind the mask's first one, at index 1. The later "op" action
        // addresses it there and turns subtract into intersect.
        r.ok("mask.addComponent", R"({"id":1,"kind":"linear","op":"subtract"})");
        r.ok("mask.rename", R"({"id":2,"name":"Gradient"})");
        r.ok("mask.invert", R"({"id":3})");
        r.ok("mask.visible", R"({"id":4,"visible":false})");
        r.ok("mask.adjust", R"({"id":1,"values":{"exposure":1.5}})");
        r.ok("mask.refine", R"({"id":1,"value":40})");
        EXPECT_EQ(r.text("mask.duplicate", R"({"id":2,"invert":true})"), R"({"activeMask":11})");
        EXPECT_EQ(r.undo_label(), json::Value("Duplicate and Invert Mask"));
        r.ok("mask.component", R"({"id":1,"component":1,"action":"op","op":"intersect"})");
        r.ok("mask.move", R"({"id":10,"to":0})");
        // Mask 7 is the only subject mask, so its deletion is why "subject" is absent from the
        // kinds expected after the restart.
        EXPECT_EQ(r.text("mask.delete", R"({"id":7})"), R"({"activeMask":9})");
        // The quote inside the action checks that the message shows it escaped.
        EXPECT_EQ(
            r.error("mask.component", R"({"id":1,"component":0,"action":"in\"vert"})"),
            R"(invalid parameters for `mask.component`: unknown action "in\"vert" (invert|duplicate|delete|rename|op))");
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, an existing mask, so the error
        // shows that the id is compared in full width.
        EXPECT_EQ(r.error("mask.invert", R"({"id":4294967297})"),
                  "invalid parameters for `mask.invert`: no mask 4294967297");
        // Clears the selection. Commands without an `id` fall back to the active mask, so the next
        // invert has nothing to work on and must be refused.
        r.ok("mask.select", "null");
        EXPECT_EQ(r.error("mask.invert"),
                  "invalid parameters for `mask.invert`: no mask selected (give `id`)");

        // Red eye and spots on the JPEG.
        EXPECT_EQ(r.text("redeye.add", R"({"center":[0.4,0.4]})"), R"({"index":0})");
        // Red-eye entries and spots are numbered separately, each from 0, which is why the first
        // spot below is index 0 again.
        EXPECT_EQ(r.text("redeye.add", R"({"center":[0.6,0.4],"pet":true})"), R"({"index":1})");
        EXPECT_EQ(r.undo_label(), json::Value("Pet Eye"));
        // Entry 0 was added without "pet", so it cannot take a catchlight; entry 1 can, and does
        // in the next step.
        EXPECT_EQ(r.error("redeye.catchlight", R"({"index":0})"),
                  "invalid parameters for `redeye.catchlight`: catchlights are for pet eyes");
        r.ok("redeye.catchlight", R"({"index":1,"offset":[0.2,-0.2]})");
        EXPECT_EQ(r.text("spot.add", R"({"points":[[0.3,0.3]],"source":[0.05,0]})"), R"({"index":0})");
        EXPECT_EQ(r.text("spot.add", R"({"mode":"clone","points":[[0.6,0.3]],"source":[0,0.05]})"),
                  R"({"index":1})");
        r.ok("spot.update", R"({"index":0,"size":0.04})");

        // Undo then redo gives the same settings back.
        const std::string now = r.local(kMaskJpegId);
        r.ok("edit.undo");
        // Undo takes back the last edit, the new size of spot 0. Without this check, an undo and
        // redo that both did nothing would pass the comparison that follows.
        EXPECT_NE(r.local(kMaskJpegId), now);
        r.ok("edit.redo");
        EXPECT_EQ(r.local(kMaskJpegId), now);
        kept = now;
        // SIGKILL cannot be caught, so the program gets no chance to save on exit: what the
        // restart finds must have been stored while it ran.
        r.program->signal(SIGKILL);
        // A process ended by a signal is reported as 128 plus the signal number, here 137. Waiting
        // also makes sure it is gone before the next one starts.
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
    }
    MaskRemote again(lib);
    EXPECT_EQ(again.local(kMaskJpegId), kept);
    const json::Value masks = mask_at(again.develop(kMaskJpegId), {"masks"});
    ASSERT_TRUE(masks.is_array());
    std::set<std::string> kinds;
    for (const auto& m : masks.as_array())
        for (const auto& c : m.find("components")->as_array())
            kinds.insert(c.find("shape")->find("kind")->as_string());
    // A set, so the linear shapes from mask 2, its duplicate and the component added to mask 1
    // count once.
    EXPECT_EQ(kinds, (std::set<std::string>{"background", "brush", "colorRange", "linear", "luminanceRange",
                                            "object", "prompt", "radial", "sky"}));
    again.quit();
}

TEST(MasksProgram, AiMasksAreAnsweredOnLaterFrames) {
    if (!have_mask_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskLibrary lib;
    lib.fill();
    // One second is long enough for the second click to be sent before the first answer, which
    // makes that answer stale.
    lib.scripted_model(1000);
    MaskRemote r(lib);
    // Only the first 76 characters are compared, exactly the length of the expected text, so the
    // rest of the message may change. The string "yes" does not count as the acknowledgement; it
    // has to be a JSON true.
    EXPECT_EQ(r.error("segment.model.download", R"({"acknowledged":"yes"})").substr(0, 76),
              "invalid parameters for `segment.model.download`: the SAM 3 model is a 3.4 GB");
    // The model files are already in the folder, so even an acknowledged request starts no
    // download.
    EXPECT_EQ(r.text("segment.model.download", R"({"acknowledged":true})"),
              R"({"downloading":false,"installed":true,"started":false})");
    EXPECT_EQ(r.text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"),
              R"({"activeMask":1,"pending":true})");
    // Without an `id` the click goes to the active mask, the object mask just added. The counts
    // include clicks still waiting for an answer: one from the add and this one give 2.
    EXPECT_EQ(r.text("mask.objectPoint", R"({"x":0.45,"y":0.5})"),
              R"({"exclude":0,"include":2,"pending":true})");
    // The reply names no active mask, because a prompt mask joins the list only when its answer
    // arrives. The object mask is in the list from the start.
    EXPECT_EQ(r.text("mask.add", R"({"kind":"prompt","text":"sky","name":"Sky"})"), R"({"pending":true})");
    // Every request runs a frame, whose poll applies what has arrived; the answer for the first click is
    // stale by then and never shows.
    std::set<std::size_t> seen;
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    json::Value masks;
    while (std::chrono::steady_clock::now() < until) {
        masks = mask_at(r.develop(kMaskJpegId), {"masks"});
        // Index 0 is valid from the first read, since the object mask was added with its request.
        const json::Value shape =
            mask_at(masks.as_array().at(0).find("components")->as_array().at(0), {"shape"});
        const json::Value* found = shape.find("seg");
        // Records how many clicks stood behind each segmentation that was visible. An answer to
        // the first click alone would leave a 1 in the set.
        if (found && !found->is_null()) seen.insert(shape.find("hint")->as_array().size());
        // The two answers may arrive on different frames, so the loop waits for both the second
        // mask and the segmentation of two clicks.
        if (masks.as_array().size() == 2 && seen.count(2)) break;
        std::this_thread::sleep_for(20ms);
    }
    // Equality checks two things at once: the answer for both clicks came, and no segmentation
    // with another number of clicks was seen.
    EXPECT_EQ(seen, std::set<std::size_t>{2});
    ASSERT_EQ(masks.as_array().size(), 2u);
    EXPECT_EQ(*masks.as_array()[1].find("name"), json::Value("Sky"));
    EXPECT_EQ(mask_at(r.ok("segment.model.status"), {"loaded"}), json::Value(true));
    // Coordinates are fractions of the photo, and 1.0001 lies just past the upper edge.
    EXPECT_EQ(r.error("mask.objectPoint", R"({"x":1.0001,"y":0})"),
              "invalid parameters for `mask.objectPoint`: the point is outside the photo");
    r.quit();
}

// Clicks and descriptions for three masks sent before any answer, each mask's clicks built on the ones
// before them: every mask ends with every click it was given and the segmentation of them all.
TEST(MasksProgram, ClicksOnThreeMasksAtOnceAreAllKept) {
    if (!have_mask_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskLibrary lib;
    lib.fill();
    lib.scripted_model(300);
    MaskRemote r(lib);
    struct Step {
        const char* command;
        const char* params;
        const char* reply;
    };
    // The clicks are interleaved to test that masks do not disturb each other. Mask 1 collects x =
    // 0.2, 0.25 and 0.3, so its include count goes to 2 and then 3. Mask 2 gets one include click
    // at 0.7 and one exclude click at 0.8.
    const Step steps[] = {
        {"mask.add", R"({"kind":"object","points":[[0.2,0.5]]})", R"({"activeMask":1,"pending":true})"},
        {"mask.add", R"({"kind":"object","points":[[0.7,0.5]]})", R"({"activeMask":2,"pending":true})"},
        {"mask.objectPoint", R"({"id":1,"x":0.25,"y":0.5})", R"({"exclude":0,"include":2,"pending":true})"},
        {"mask.add", R"({"kind":"prompt","text":"sky","name":"Sky"})", R"({"pending":true})"},
        {"mask.objectPoint", R"({"id":2,"x":0.8,"y":0.5,"exclude":true})",
         R"({"exclude":1,"include":1,"pending":true})"},
        {"mask.objectPoint", R"({"id":1,"x":0.3,"y":0.5})", R"({"exclude":0,"include":3,"pending":true})"},
    };
    for (const Step& step : steps) EXPECT_EQ(r.text(step.command, step.params), step.reply) << step.params;
    const auto shape = [](const json::Value& mask) {
        return mask_at(mask.find("components")->as_array().at(0), {"shape"});
    };
    // A missing list counts as zero clicks, so a shape without "exclude" matches a wanted 0.
    const auto points = [](const json::Value& shape, std::string_view key) {
        const json::Value* list = shape.find(key);
        return list && list->is_array() ? list->as_array().size() : 0u;
    };
    const auto segmented = [](const json::Value& shape) {
        const json::Value* seg = shape.find("seg");
        return seg && !seg->is_null();
    };
    struct Want {
        std::size_t hint;
        std::size_t exclude;
    };
    // Wanted include and exclude counts for masks 1 and 2, in list order. The prompt mask has no
    // clicks and is only checked for a segmentation.
    const Want objects[] = {{3, 0}, {1, 1}};
    const auto done = [&](const json::Value& masks) {
        // The size comes first because the code below indexes up to 2, and the prompt mask is
        // missing until its answer arrives.
        if (masks.as_array().size() != 3) return false;
        for (std::size_t i = 0; i < std::size(objects); ++i) {
            const json::Value s = shape(masks.as_array()[i]);
            if (points(s, "hint") != objects[i].hint || points(s, "exclude") != objects[i].exclude ||
                !segmented(s))
                return false;
        }
        return segmented(shape(masks.as_array()[2]));
    };
    const json::Value masks =
        masks_once(r, kMaskJpegId, done, std::chrono::steady_clock::now() + kAnswerLimit);
    // Checked again because masks_once also returns when the program goes idle or the limit
    // passes; the masks are printed to show how far it got.
    EXPECT_TRUE(done(masks)) << json::to_string(masks);
    ASSERT_EQ(masks.as_array().size(), 3u) << json::to_string(masks);
    EXPECT_EQ(*masks.as_array()[2].find("name"), json::Value("Sky"));
    r.quit();
}

// Where the program looks for the segmentation model: VELMORA_SAM3_DIR as given, even when empty, else
// "models/sam3" in the settings folder; the mirrors file stays in the settings folder's "models".
TEST(MasksProgram, TheModelFolderIsTheVariableAsGivenElseInTheSettingsFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;  // VELMORA_SAM3_DIR; none: unset
        bool in_settings;                     // the expected folder is the settings folder's
        bool installed;
    };
    const Case cases[] = {{"unset", std::nullopt, true, true},
                          {"empty", std::string(), false, false},
                          {"relative", std::string("relative/sam3"), false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::DrivenLibrary lib;
        // The settings folder gets a full set of model files in each case. A wrong fallback to it
        // would therefore show up as "installed" being true.
        const fs::path models = lib.settings_dir() / "models";
        fs::create_directories(models / "sam3");
        for (const auto name : engine::segment::kModelFiles) std::ofstream(models / "sam3" / name) << "x";
        // One line is one mirror, so the status must count 1 in each case, whichever model folder
        // is in use.
        std::ofstream(models / "sam3-mirrors.txt") << "http://127.0.0.1:9/\n";
        if (c.variable) lib.env.push_back("VELMORA_SAM3_DIR=" + *c.variable);
        MaskRemote r(lib);
        const json::Value status = r.ok("segment.model.status");
        // Both sides go through the JSON writer, so characters in the path that need escaping are
        // treated alike.
        EXPECT_EQ(json::to_string(mask_at(status, {"dir"})),
                  json::to_string(json::Value(c.in_settings ? (models / "sam3").string() : *c.variable)));
        EXPECT_EQ(json::to_string(mask_at(status, {"installed"})), c.installed ? "true" : "false");
        EXPECT_EQ(json::to_string(mask_at(status, {"mirrors"})), "1");
        r.quit();
    }
}

TEST(MasksProgram, AiMasksFromTheModelOfThisBuild) {
    if (!have_mask_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskLibrary lib;
    lib.fill();
    lib.narrow_model();
    MaskRemote r(lib);
    EXPECT_EQ(r.text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"),
              R"({"activeMask":1,"pending":true})");
    EXPECT_EQ(r.text("mask.add", R"({"kind":"prompt","text":"a, b","name":"Letters"})"),
              R"({"pending":true})");
    const auto has_seg = [](const json::Value& mask) {
        const json::Value shape = mask_at(mask.find("components")->as_array().at(0), {"shape"});
        const json::Value* seg = shape.find("seg");
        return seg && !seg->is_null();
    };
    // A fixed point in time shared by both waits below: the second gets only what the first left
    // over.
    const auto until = std::chrono::steady_clock::now() + kModelAnswerLimit;
    json::Value masks = masks_once(
        r, kMaskJpegId,
        [&](const json::Value& m) { return m.as_array().size() == 2 && has_seg(m.as_array()[0]); }, until);
    ASSERT_EQ(masks.as_array().size(), 2u) << json::to_string(masks);
    EXPECT_TRUE(has_seg(masks.as_array()[0])) << json::to_string(masks);
    EXPECT_TRUE(has_seg(masks.as_array()[1])) << json::to_string(masks);
    EXPECT_EQ(*masks.as_array()[1].find("name"), json::Value("Letters"));
    EXPECT_EQ(mask_at(r.ok("segment.model.status"), {"loaded"}), json::Value(true));

    // A second text prompt and a click after it work on the picture's features made for the first two
    // prompts: one backbone map, one set of detector features, one set of click features.
    EXPECT_EQ(r.text("mask.add", R"({"kind":"prompt","text":"c","name":"Third"})"), R"({"pending":true})");
    EXPECT_EQ(r.text("mask.objectPoint", R"({"id":1,"x":0.45,"y":0.5})"),
              R"({"exclude":0,"include":2,"pending":true})");
    const auto hints = [&](const json::Value& mask) {
        const json::Value shape = mask_at(mask.find("components")->as_array().at(0), {"shape"});
        return shape.find("hint")->as_array().size();
    };
    masks = masks_once(
        r, kMaskJpegId,
        [&](const json::Value& m) { return m.as_array().size() == 3 && hints(m.as_array()[0]) == 2; }, until);
    ASSERT_EQ(masks.as_array().size(), 3u) << json::to_string(masks);
    EXPECT_TRUE(has_seg(masks.as_array()[2])) << json::to_string(masks);
    EXPECT_EQ(hints(masks.as_array()[0]), 2u) << json::to_string(masks);
    const std::string log = r.program->err();
    const std::regex encoded("SAM 3 encoded [0-9]+\u00d7[0-9]+ in ");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), encoded), std::sregex_iterator()), 1)
        << log;
    const std::string work = "SAM 3 work since loading: ";
    // The counts run since loading and the line may appear several times, so only the last one has
    // the totals.
    const auto last = log.rfind(work);
    ASSERT_NE(last, std::string::npos) << log;
    // Takes the text from behind the prefix to the end of its line. If the line has no newline
    // yet, the computed length is larger than what is left and substr stops at the end of the log.
    EXPECT_EQ(log.substr(last + work.size(), log.find('\n', last) - last - work.size()),
              "1 backbone maps, 1 detector features, 1 click features");
    r.quit();
}

TEST(MasksProgram, DustOnThePaintedDngAndSpotSelection) {
    if (!have_mask_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskLibrary lib;
    lib.fill();
    std::string kept;
    {
        MaskRemote r(lib);
        // fill() leaves the JPEG active, and the dust search names no photo, so the DNG has to be
        // selected first.
        r.ok("library.select", fmt::format(R"({{"ids":[{}]}})", kMaskDngId));
        const json::Value found = r.ok("spot.findDust");
        // A reference into `found`, which therefore has to stay alive while the spots are used.
        const auto& spots = found.find("spots")->as_array();
        // Each painted speck needs a found spot within 0.004 of it, measured in fractions of the
        // photo. Further finds are allowed, since the picture may have other marks.
        for (const auto& p : kProgramSpecks)
            EXPECT_TRUE(std::any_of(spots.begin(), spots.end(),
                                    [&](const json::Value& f) {
                                        return std::hypot(f.find("x")->number_as_f64() - p.x,
                                                          f.find("y")->number_as_f64() - p.y) < 0.004;
                                    }))
                << p.x << "," << p.y;
        // The number reported as added must match the list, so each spot found was also placed on
        // the photo.
        EXPECT_EQ(*found.find("added"), json::Value(spots.size()));
        EXPECT_EQ(r.undo_label(), json::Value("Find Dust Spots"));
        const std::size_t n = spots.size();
        // Fatal because index 3 is selected next, which needs at least four spots.
        ASSERT_GE(n, 4u);
        // Deleting an earlier spot shifts the selection with its spot.
        r.ok("spot.select", R"({"index":3})");
        // Removing index 1 moves the selected spot from index 3 to index 2.
        r.ok("spot.delete", R"({"index":1})");
        EXPECT_EQ(mask_at(r.ok("spot.select", R"({"index":2})"), {"activeSpot"}), json::Value(2));
        // n is the count before the deletion. Now n - 1 spots are left and n - 2 is the last valid
        // index, so n must be refused.
        EXPECT_EQ(r.error("spot.select", fmt::format(R"({{"index":{}}})", n)),
                  "invalid parameters for `spot.select`: no such spot");
        kept = r.local(kMaskDngId);
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
    }
    MaskRemote again(lib);
    EXPECT_EQ(again.local(kMaskDngId), kept);
    again.quit();
}

// The developed colour at a point of the photo, as the point-colour eyedropper measures it: {lum, chroma}.
std::pair<double, double> picked(MaskRemote& r, const geom::Point& at) {
    // Measures through the running program, so the result includes the edits made so far. That
    // lets the test see the effect of a correction and not just its stored settings.
    const json::Value v = r.ok("pointColor.pick", fmt::format(R"({{"x":{},"y":{}}})", at.x, at.y));
    const json::Value* lum = v.find("lum");
    const json::Value* chroma = v.find("chroma");
    // A reply without a colour becomes zero. The check for a red pupil needs a chroma above 0.1,
    // so a failed measurement cannot pass it.
    if (!lum || !chroma) return {0.0, 0.0};
    return {lum->number_as_f64(), chroma->number_as_f64()};
}

TEST(MasksProgram, RedEyeCorrectionOfAPaintedPupilSurvivesAKill) {
    using engine::test_files::PaintedEyes;
    testing::DrivenLibrary lib;
    const fs::path png = lib.home.path / "eyes.png";
    {
        const auto bytes = engine::test_files::red_eyed_png();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the driver reads it. Binary mode keeps the bytes unchanged.
        std::ofstream(png, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The library starts empty here, with no synthetic photos, so the picture gets id 1.
    ASSERT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", png.string()) + "\n" +
                        R"({"step":"select","ids":[1],"active":1})" + "\n"),
              "{\"ok\":[1]}\n{\"ok\":null}\n");
    // The painted centres are in pixels; dividing by the picture's size gives the fractions that
    // the commands take.
    const geom::Point left{PaintedEyes::kLeft.x / PaintedEyes::kWidth,
                           PaintedEyes::kLeft.y / PaintedEyes::kHeight};
    const geom::Point right{PaintedEyes::kRight.x / PaintedEyes::kWidth,
                            PaintedEyes::kRight.y / PaintedEyes::kHeight};
    std::string kept;
    std::pair<double, double> corrected;
    {
        MaskRemote r(lib);
        // Both eyes are measured before the correction, as the reference for the checks below.
        const auto [left_lum, left_chroma] = picked(r, left);
        const auto right_before = picked(r, right);
        // Fatal, because the later comparisons mean nothing unless the pupil is clearly coloured
        // to begin with.
        ASSERT_GT(left_chroma, 0.1);  // a red pupil
        EXPECT_EQ(
            r.text("redeye.add", fmt::format(R"({{"center":[{},{}],"rx":0.04,"ry":0.04}})", left.x, left.y)),
            R"({"index":0})");
        EXPECT_EQ(r.undo_label(), json::Value("Red Eye"));
        corrected = picked(r, left);
        // The correction must remove more than half of the chroma: from 0.2, for example, it has
        // to fall below 0.1.
        EXPECT_LT(corrected.second, left_chroma / 2) << "the corrected pupil keeps its colour";
        EXPECT_LT(corrected.first, left_lum) << "the corrected pupil is not darker";
        // Exact equality is intended: the correction covers only an area around the left eye, so
        // the same measurement on the right must give the same numbers.
        EXPECT_EQ(picked(r, right), right_before) << "the other eye changed";
        kept = r.local(1);
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
    }
    MaskRemote again(lib);
    EXPECT_EQ(again.local(1), kept);
    // Beyond the stored settings, the developed colour must be the same after the restart, which
    // shows that the correction is applied again from what was saved.
    EXPECT_EQ(picked(again, left), corrected);
    again.quit();
}

}  // namespace
}  // namespace vm::app::masks_program_test
