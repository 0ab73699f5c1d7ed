// The mask overlay on the loupe in frames of the whole application without a window, over the demo
// library: handle drags as one "Edit Mask" step, pins selecting their masks, brush strokes sent whole at
// the release, and object clicks answered by the scripted segmentation model.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <engine/render/demo.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/scripted.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <thread>
#include <ui/views/detail/placement.hpp>

#include "app_frames.hpp"

namespace vm::ui::views::detail {
namespace {

// Runs the whole application over the demo library, feeds it pointer and modifier events, and
// checks the masks, undo steps and toasts that result. OverlayFrames opens the active photo with
// the masking panel; its helpers add masks by command, find handles and pins by rectangle name and
// drag from their centres. ScriptedFrames adds a segmentation model whose answer is delayed, so
// that object clicks can be looked at while pending and again once stored. The helpers run frames
// after a change, before a test looks at rectangles or draw data.
std::unique_ptr<engine::Session> overlay_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

// Relies on the demo library leaving a photo active: its id is taken at the start, and masks()
// reads that photo from then on. No tool is armed, so that a drag goes to the handles and not to a
// brush or an object click.
struct OverlayFrames : testing::AppFrames {
    catalog::PhotoId photo;
    OverlayFrames() : AppFrames(overlay_session()) {
        photo = *s().active();
        app.state().view = shell::ViewMode::detail;
        app.state().right = shell::RightPanel::masking;
        app.state().tool = shell::Tool::none;
        frames(3);
    }
    // Hands out a reference into the session's settings. Tests that compare before and after an
    // edit copy the shape out first and call this again afterwards.
    const std::vector<develop::Mask>& masks() { return s().develop_of(photo)->masks; }
    // The id returned is that of the last mask in the list, so this depends on `mask.add`
    // appending.
    std::uint32_t add(std::string_view kind) {
        json::Value p = json::Value::object();
        p.set("kind", std::string(kind));
        EXPECT_TRUE(app.run("mask.add", std::move(p)));
        frames(3);
        return masks().back().id;
    }
    // Runs two frames first, so that the rectangle reflects the latest edit. A missing name fails
    // the test but still returns (0, 0): a fatal ASSERT cannot be used in a function that returns
    // a value.
    ImVec2 centre_of(std::string_view name) {
        frames(2);
        const auto r = rect(name);
        EXPECT_TRUE(r) << name;
        return r ? ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2) : ImVec2(0, 0);
    }
    // A press at `from`, moves through `path` one per frame, and a release with `release_mods`.
    void drag(ImVec2 from, const std::vector<ImVec2>& path, std::uint8_t release_mods = 0) {
        // Hovers before pressing and settles after each event, so that the press finds the pointer
        // already over the handle and the moves are not merged into one frame.
        feed.push(kit::input::PointerMove{from.x, from.y});
        settle();
        feed.push(kit::input::PointerButton{0, true, 0});
        settle();
        for (const ImVec2& p : path) {
            feed.push(kit::input::PointerMove{p.x, p.y});
            settle();
        }
        // The press went out without modifiers; they are queued directly before the release, so a
        // test can tell that their state at the release is what counts.
        if (release_mods != 0) feed.push(kit::input::Modifiers{release_mods});
        feed.push(kit::input::PointerButton{0, false, release_mods});
        settle();
        // Lets the modifiers go again, or the next click of the same test would still count as an
        // Alt-click.
        if (release_mods != 0) feed.push(kit::input::Modifiers{0});
        settle();
    }
};

// Handle names are made of mask id, component index and handle code. Code 1 is the radius handle
// on the right of an unrotated radial, so a drag to the right raises rx and must leave the centre
// alone.
TEST(MaskOverlayFrames, AnAxisHandleDragIsOneEditMaskStepFromTheStartShape) {
    OverlayFrames f;
    const std::uint32_t id = f.add("radial");
    // A copy, because the drag below changes the stored shape.
    const auto start = std::get<develop::shape::Radial>(f.masks()[0].components[0].shape);
    const std::size_t steps = f.s().undo().size();
    const ImVec2 h = f.centre_of(fmt::format("maskHandle:{}:0:1", id));
    // Two moves, to 20 and then 40 points; the undo list must still grow by one, not by two.
    f.drag(h, {ImVec2(h.x + 20, h.y), ImVec2(h.x + 40, h.y)});
    const auto wider = std::get<develop::shape::Radial>(f.masks()[0].components[0].shape);
    EXPECT_GT(wider.rx, start.rx);
    EXPECT_EQ(wider.center, start.center);
    ASSERT_EQ(f.s().undo().size(), steps + 1);
    EXPECT_EQ(f.s().undo().back().label, "Edit Mask");
    EXPECT_FALSE(f.s().interaction());
    // Out and back again: the last update is the start shape.
    const ImVec2 h2 = f.centre_of(fmt::format("maskHandle:{}:0:1", id));
    // The handle went outwards with the larger radius, so the second drag starts from its newly
    // looked up centre. Ending on the same point must give back `wider.rx`; adding up the
    // movements with rounding or clamping could drift away from it.
    f.drag(h2, {ImVec2(h2.x + 30, h2.y), h2});
    EXPECT_NEAR(std::get<develop::shape::Radial>(f.masks()[0].components[0].shape).rx, wider.rx, 1e-3);
}

// Both masks have one component, index 0, so the names differ by mask id and handle code alone.
TEST(MaskOverlayFrames, APinSelectsItsMaskAndOnlyTheSelectedMaskShowsHandles) {
    OverlayFrames f;
    const std::uint32_t a = f.add("radial");
    const std::uint32_t b = f.add("linear");
    // The mask added last is the active one. Without this precondition the click on the pin of `a`
    // would not prove a change of selection.
    ASSERT_EQ(f.s().active_mask(), b);
    f.click(fmt::format("maskPin:{}:0", a));
    EXPECT_EQ(f.s().active_mask(), a);
    EXPECT_TRUE(f.rect(fmt::format("maskHandle:{}:0:5", a))) << "the selected radial shows its knob";
    EXPECT_FALSE(f.rect(fmt::format("maskHandle:{}:0:0", b))) << "no handles of other masks";
}

TEST(MaskOverlayFrames, ABrushStrokeIsOneCommandAndAClickAOnePointStroke) {
    OverlayFrames f;
    // The stroke needs a mask to go into; it becomes a Brush component of this one, beside the
    // radial.
    f.add("radial");
    f.app.state().tool = shell::Tool::brush;
    const auto image = f.rect("canvas:image");
    ASSERT_TRUE(image);
    const ImVec2 c((image->min_x + image->max_x) / 2, (image->min_y + image->max_y) / 2);
    const std::size_t steps = f.s().undo().size();
    std::vector<ImVec2> path;
    // Twelve points, each 5 right and 2 down of the one before, ending at (60, 24) from the
    // centre.
    for (int i = 1; i <= 12; ++i) path.emplace_back(c.x + 5.0f * i, c.y + 2.0f * i);
    f.drag(c, path, kit::input::kAlt);
    ASSERT_EQ(f.s().undo().size(), steps + 1) << "one stroke, one step";
    const auto& comps = f.masks()[0].components;
    // Looks the component up by its type, so the test does not depend on where in the list the
    // brush was put.
    const auto brush = std::find_if(comps.begin(), comps.end(), [](const develop::MaskComponent& m) {
        return std::holds_alternative<develop::shape::Brush>(m.shape);
    });
    ASSERT_NE(brush, comps.end());
    const auto& strokes = std::get<develop::shape::Brush>(brush->shape).strokes;
    ASSERT_EQ(strokes.size(), 1u);
    // The press and twelve moves give up to 13 positions; the lower bound of 10 leaves room for a
    // few being dropped.
    EXPECT_GE(strokes[0].points.size(), 10u);
    EXPECT_TRUE(strokes[0].erase) << "Alt at the release erases";
    f.click_at(c.x - 40, c.y - 40);
    // Fetched anew, since the click has edited the mask and the references taken before it may no
    // longer be valid.
    const auto& after = std::get<develop::shape::Brush>(
        std::find_if(f.masks()[0].components.begin(), f.masks()[0].components.end(),
                     [](const develop::MaskComponent& m) {
                         return std::holds_alternative<develop::shape::Brush>(m.shape);
                     })
            ->shape);
    // Still two strokes in one component: the click extends the existing brush instead of starting
    // another.
    ASSERT_EQ(after.strokes.size(), 2u);
    EXPECT_EQ(after.strokes[1].points.size(), 1u);
    EXPECT_FALSE(after.strokes[1].erase);
}

namespace mask_overlay_frames {

// The scripted model's answer comes after this delay, so that the clicks wait for it a while.
constexpr auto kAnswerDelay = std::chrono::milliseconds(1500);
// Twenty times the scripted delay: long enough for a slow machine, yet an answer that does not
// come ends in failed checks and not in an endless loop.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// A dot's vertices lie around its centre rather than on it, so the search needs some radius.
constexpr float kDotReach = 6.0f;

// The demo library with the scripted model in a folder holding the model's files.
std::unique_ptr<engine::segment::Segmenter> scripted_segmenter(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    // Each file holds a single character: the names have to exist in the folder, while the answers
    // come from the script.
    for (const auto name : engine::segment::kModelFiles) std::ofstream(dir / name) << "x";
    engine::segment::Script script;
    script.delay = kAnswerDelay;
    auto segmenter = std::make_unique<engine::segment::Segmenter>(
        engine::segment::scripted_loader(std::make_shared<engine::segment::ScriptedCounts>(), script));
    segmenter->dir = dir;
    return segmenter;
}

// Whether the last frame drew a vertex of exactly `colour` within `reach` points of `at`.
bool drew_near(ImU32 colour, ImVec2 at, float reach) {
    // Null until a first frame has been rendered. The colour is compared exactly, so the
    // transparent outer vertices that ImGui adds for antialiasing do not match.
    const ImDrawData* d = ImGui::GetDrawData();
    if (d == nullptr) return false;
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (v.col == colour && std::hypot(v.pos.x - at.x, v.pos.y - at.y) <= reach) return true;
    return false;
}

// Owns the folder of model files: the constructor has the files written there before the segmenter
// goes to the session, and the destructor deletes the folder.
struct ScriptedFrames : OverlayFrames {
    std::filesystem::path dir;
    explicit ScriptedFrames(std::filesystem::path folder) : dir(std::move(folder)) {
        engine::segment::use_segmenter(s(), scripted_segmenter(dir));
        frames(2);
    }
    ~ScriptedFrames() { std::filesystem::remove_all(dir); }
    // Takes fractions of the drawn image, so (0.3, 0.4) is the same spot of the photo whatever the
    // window's layout.
    ImVec2 image_point(float fx, float fy) {
        const auto image = rect("canvas:image");
        EXPECT_TRUE(image);
        return image ? ImVec2(image->min_x + fx * image->width(), image->min_y + fy * image->height())
                     : ImVec2(0, 0);
    }
    // Queues the whole click at once and settles once. The modifier is set before the press and
    // cleared after the release, so both button events fall under it.
    void click_with(ImVec2 at, std::uint8_t mods) {
        feed.push(kit::input::Modifiers{mods});
        feed.push(kit::input::PointerMove{at.x, at.y});
        feed.push(kit::input::PointerButton{0, true, mods});
        feed.push(kit::input::PointerButton{0, false, mods});
        feed.push(kit::input::Modifiers{0});
        settle();
    }
    // Throws if the last mask has no component or its first is not an Object, which ends the test
    // with an error instead of reading the wrong shape.
    const develop::shape::Object& object() {
        return std::get<develop::shape::Object>(masks().back().components.at(0).shape);
    }
};

}  // namespace mask_overlay_frames

TEST(MaskOverlayFrames, ObjectClicksShowTheirPendingDotsUntilTheScriptedModelAnswers) {
    // The process id keeps test processes running at the same time from deleting each other's
    // folder.
    mask_overlay_frames::ScriptedFrames f(std::filesystem::path(::testing::TempDir()) /
                                          fmt::format("vm-overlay-sam3-{}", ::getpid()));
    f.click("maskNew:object");
    ASSERT_EQ(f.masks().size(), 1u);
    EXPECT_EQ(shell::word_of(f.app.state().tool), "object");
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "Click the object to select it · Alt-click leaves a part out");

    // A click includes, an Alt-click excludes; both show at once from the pending lists.
    const ImVec2 in = f.image_point(0.3f, 0.4f);
    const ImVec2 out = f.image_point(0.6f, 0.5f);
    f.click_with(in, 0);
    ASSERT_TRUE(f.app.state().pending_refine) << "an object click waits for its refinement";
    EXPECT_EQ(f.app.state().pending_refine->second, f.masks().back().id);
    f.click_with(out, kit::input::kAlt);
    // Pending clicks are kept by photo, mask and component index; the new mask's selection is
    // component 0.
    const auto* pending = engine::segment::facade(f.s()).pending_for(*f.s().active(), f.masks().back().id, 0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->hint.size(), 1u);
    EXPECT_EQ(pending->exclude.size(), 1u);
    // Holds only while the 1500 ms delay is running, so nothing slow may be put between the clicks
    // and this check.
    EXPECT_TRUE(f.object().hint.empty()) << "the model has not answered yet";
    f.frame();
    EXPECT_TRUE(
        mask_overlay_frames::drew_near(IM_COL32(40, 200, 90, 255), in, mask_overlay_frames::kDotReach));
    EXPECT_TRUE(
        mask_overlay_frames::drew_near(IM_COL32(230, 60, 60, 255), out, mask_overlay_frames::kDotReach));

    // The answer stores both clicks; the wait ends once it is due and the worker is idle.
    const auto until = std::chrono::steady_clock::now() + mask_overlay_frames::kAnswerLimit;
    // Waits for three things: both lists stored and the pending mark cleared. The frames go on
    // during the wait, about 10 ms apart; if time runs out, the checks below tell which part is
    // missing.
    while ((f.object().hint.size() != 1 || f.object().exclude.size() != 1 || f.app.state().pending_refine) &&
           std::chrono::steady_clock::now() < until) {
        f.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(f.object().hint.size(), 1u);
    EXPECT_EQ(f.object().exclude.size(), 1u);
    EXPECT_FALSE(f.app.state().pending_refine);
    f.frame();
    EXPECT_TRUE(
        mask_overlay_frames::drew_near(IM_COL32(230, 60, 60, 255), out, mask_overlay_frames::kDotReach))
        << "the stored clicks show once the pending ones are gone";
}

// Two inputs without a valid target, a click and a drag; the undo count is what proves that
// neither left a trace.
TEST(MaskOverlayFrames, BadObjectClicksAndStaleHandlesChangeNothing) {
    OverlayFrames f;
    const std::uint32_t radial = f.add("radial");
    // An object click on a mask without an object selection: the command's error is the toast.
    f.app.state().tool = shell::Tool::object;
    const auto image = f.rect("canvas:image");
    ASSERT_TRUE(image);
    const std::size_t steps = f.s().undo().size();
    f.click_at((image->min_x + image->max_x) / 2, (image->min_y + image->max_y) / 2);
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text,
              "invalid parameters for `mask.objectPoint`: the mask has no Object selection (add one first)");
    EXPECT_FALSE(f.app.state().pending_refine);
    EXPECT_EQ(f.s().undo().size(), steps);
    // A drag from where a deleted mask's handle was starts no interaction and sends nothing.
    f.app.state().tool = shell::Tool::none;
    // Has to be looked up while the mask still exists, because the name is gone after the delete.
    const ImVec2 h = f.centre_of(fmt::format("maskHandle:{}:0:1", radial));
    EXPECT_TRUE(f.app.run("mask.delete", json::Value::object()));
    // Counted after the delete, so that what the delete itself added is not blamed on the drag.
    const std::size_t after_delete = f.s().undo().size();
    f.drag(h, {ImVec2(h.x + 20, h.y), ImVec2(h.x + 40, h.y)});
    EXPECT_TRUE(f.masks().empty());
    EXPECT_FALSE(f.s().interaction());
    EXPECT_EQ(f.s().undo().size(), after_delete);
}

}  // namespace
}  // namespace vm::ui::views::detail
