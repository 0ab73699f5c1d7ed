// The Masking panel drawn in frames without a window over the demo library: what the tiles, the mask
// rows, the menus, the range controls and the sliders send, read back from the engine's masks, undo
// steps and the UI state.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <develop/masks.hpp>
#include <develop/settings.hpp>
#include <engine/render/demo.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/scripted.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <pipeline/overlay.hpp>
#include <thread>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::masking {
namespace {

// Drives the Masking panel with pointer and key events in drawn frames and checks what reaches the
// session and the UI state. MaskFrames holds an app over the demo session and draws the panel from
// its body callback. A test finds a widget by the name its last drawn frame recorded, feeds
// events, lets frames run, then reads masks, undo steps or state back. Since names and rectangles
// come from drawn frames, a change made straight in the state needs a new frame before the next
// lookup. Each test builds its own MaskFrames, so masks never carry over, while the language is
// set outside the fixture and has to be put back.
std::unique_ptr<engine::Session> masks_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

// The body callback captures `this`, so a fixture has to stay where it was built; the tests keep
// it as a local and never move it.
struct MaskFrames : testing::WidgetFrames {
    shell::VelmoraApp app{masks_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;
    // Applied again in every frame, so the value at() leaves behind holds for all later lookups,
    // and rectangles are relative to it.
    float scroll = 0.0f;

    MaskFrames() {
        // The text lookup and the app's state each carry a language; both are set before the first
        // frame so that the panel starts in English, whatever ran before.
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        photo = *app.session().active();
        panel_width = 300;
        // ImGui applies a scroll target when the window next begins, so a changed `scroll` shows
        // one frame late. The two frames drawn in at() cover that delay.
        body = [this] {
            ImGui::SetScrollY(scroll);
            panels::masking::show(app, photo);
        };
        frames(2);
    }
    engine::Session& session() { return app.session(); }
    // Looks the list up again on each call, so a check after a command reads the state that
    // command left.
    const std::vector<develop::Mask>& masks() { return session().develop_of(photo)->masks; }
    const develop::Mask& mask(std::size_t i) { return masks().at(i); }
    // The id is read from the back of the list, so this relies on "mask.add" appending. Tests
    // count on the same order: the first mask added is mask(0), the next mask(1). The two frames
    // let the panel draw the new row before anyone looks for it.
    std::uint32_t add(std::string_view kind) {
        json::Value p = json::Value::object();
        p.set("kind", std::string(kind));
        const auto r = app.run("mask.add", std::move(p));
        EXPECT_TRUE(r) << (r ? "" : r.error());
        frames(2);
        return masks().back().id;
    }
    // Scrolls the panel so that `name` is well inside the window, then answers its centre.
    ImVec2 at(const std::string& name) {
        // A frame is drawn first, so the rectangle reflects the state as it is now, including
        // changes a test has just made by hand.
        frames(1);
        const kit::Rect r = rect(name);
        EXPECT_TRUE(has(name)) << name;
        // A widget outside the band from 40 to 560 is brought to about y = 250. With scroll 0 and
        // min_y 700 the new scroll is 450. With scroll 100 and min_y -50 the sum is -200, which is
        // held at 0 and leaves the widget at 50.
        if (r.min_y < 40 || r.max_y > 560) {
            scroll = std::max(0.0f, scroll + r.min_y - 250);
            frames(2);
        }
        // The rectangle is read again because scrolling has moved it; `r` still holds the old
        // place.
        return centre(rect(name));
    }
    void click_name(const std::string& name) { click(at(name)); }
    void right_click(const std::string& name) {
        // The button events carry no position, so the pointer has to be over the widget before
        // they are queued.
        move(at(name));
        feed.push(kit::input::PointerButton{1, true, 0});
        feed.push(kit::input::PointerButton{1, false, 0});
        settle();
    }
    void double_click(const std::string& name) {
        // The position is taken once: calling at() again would draw a frame and perhaps scroll
        // between the two clicks.
        const ImVec2 p = at(name);
        click(p);
        click(p);
    }
    void type(std::string_view text) {
        // Each byte is sent as one character, so this works for ASCII only; an accented letter in
        // UTF-8 would arrive as two wrong characters.
        for (const char c : text) feed.push(kit::input::Text{static_cast<char32_t>(c)});
        settle();
    }
};

TEST(MaskingPanelFrames, WithoutMasksTheListHasNoRowsAndNoOverlayOptions) {
    MaskFrames f;
    ASSERT_TRUE(f.masks().empty());
    EXPECT_TRUE(f.has("maskNew:object"));
    EXPECT_TRUE(f.has("icon:maskOverlay"));
    EXPECT_FALSE(f.has("dropdown:maskOverlayMode"));
    EXPECT_FALSE(f.has("button:maskAddComp")) << "no selected mask, no components";
}

TEST(MaskingPanelFrames, EachTileAddsArmsOrStartsAsItsKindSays) {
    // Adding a mask and arming a tool are independent here: brush arms without adding, sky adds
    // without arming, and colorRange does both.
    const struct {
        std::string key;
        bool adds;
        std::string tool;  // the armed tool after the click ("-" : left as it was)
    } cases[] = {
        {"brush", false, "brush"},     {"linear", true, "linear"},
        {"radial", true, "radial"},    {"sky", true, "-"},
        {"subject", true, "-"},        {"background", true, "-"},
        {"luminanceRange", true, "-"}, {"colorRange", true, "colorRange"},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each kind keeps the expected count at 0 or 1 and drops the tool and
        // toast of the case before.
        MaskFrames f;
        // Starting from a tool that no tile arms makes "left as it was" visible: a "-" case must
        // still read "straighten".
        f.app.state().tool = shell::Tool::straighten;
        f.click_name("maskNew:" + c.key);
        ASSERT_EQ(f.masks().size(), c.adds ? 1u : 0u) << c.key;
        if (c.adds) {
            ASSERT_FALSE(f.mask(0).components.empty());
            // The index of the shape held by the variant is used to look up its kind word, which
            // ties the order of mask_shape_kinds to the order of the variant's alternatives.
            EXPECT_EQ(develop::mask_shape_kinds[f.mask(0).components[0].shape.index()], c.key);
        }
        EXPECT_EQ(shell::word_of(f.app.state().tool), c.tool == "-" ? "straighten" : c.tool) << c.key;
        if (c.key == "colorRange") {
            ASSERT_TRUE(f.app.state().toast);
            EXPECT_EQ(f.app.state().toast->text, "Click the photo to pick a colour · Shift-click adds more");
        }
    }
}

TEST(MaskingPanelFrames, DescribeOpensTheFieldAndBlankTextsSendNothing) {
    MaskFrames f;
    f.click_name("maskNew:prompt");
    ASSERT_TRUE(f.app.state().describe_prompt);
    // The first member says what the description is for: "new" from this tile, "subtract" when the
    // field is opened from the Subtract menu.
    EXPECT_EQ(f.app.state().describe_prompt->first, "new");
    f.frames(2);
    ASSERT_TRUE(f.has("maskDescribe"));
    // Nothing clicks into the field first, so the typed text only reaches it if the field takes
    // the focus when it opens.
    f.type("   ");
    f.click_name("button:maskDescribeGo");
    EXPECT_TRUE(f.masks().empty());
    EXPECT_TRUE(f.app.state().describe_prompt) << "the field stays open";
    f.tap(kit::input::keys::kEscape);
    f.settle();
    EXPECT_FALSE(f.app.state().describe_prompt);
    EXPECT_TRUE(f.masks().empty());
}

TEST(MaskingPanelFrames, AnObjectStartThatFailsShowsTheErrorAndArmsNothing) {
    MaskFrames f;
    // With no tool armed the word is empty, so any tool armed by the failed start would show up in
    // the check below. No segmentation model is installed in this test.
    f.app.state().tool = shell::Tool::none;
    f.click_name("maskNew:object");
    EXPECT_TRUE(f.masks().empty());
    EXPECT_EQ(shell::word_of(f.app.state().tool), "");
    ASSERT_TRUE(f.app.state().toast) << "the command's error is shown";
    EXPECT_FALSE(f.app.state().toast->text.empty());
}

TEST(MaskingPanelFrames, RowsSelectHideAndRename) {
    MaskFrames f;
    const std::uint32_t a = f.add("radial");
    const std::uint32_t b = f.add("linear");
    f.click_name("mask:" + std::to_string(a));
    EXPECT_EQ(f.session().active_mask(), a);
    f.frames(2);
    EXPECT_TRUE(f.has("button:maskPlus:" + std::to_string(a)));
    // The plus button belongs to the selected row alone, so its presence on `a` and absence on `b`
    // shows that the selection moved in the panel too.
    EXPECT_FALSE(f.has("button:maskPlus:" + std::to_string(b)));
    // The eye shows over the row; a click hides the mask, whose eye then always shows.
    f.move(f.at("mask:" + std::to_string(b)));
    f.settle();
    f.click_name("maskVisible:" + std::to_string(b));
    EXPECT_FALSE(f.mask(1).visible);
    EXPECT_EQ(f.session().active_mask(), a) << "the eye's click does not select";
    // The pointer leaves the rows so that hovering cannot account for an eye: the one of hidden
    // `b` must remain and the one of visible `a` must go.
    f.move(ImVec2(5, 5));
    f.settle();
    EXPECT_TRUE(f.has("maskVisible:" + std::to_string(b)));
    EXPECT_FALSE(f.has("maskVisible:" + std::to_string(a)));
    // Renames: blanks around are trimmed; blanks only, the same name and Escape send nothing.
    const struct {
        std::string typed;
        bool escape;
        std::string want;
    } renames[] = {
        {"  Sky glow  ", false, "Sky glow"}, {"   ", false, "Sky glow"}, {"Other", true, "Sky glow"}};
    // The order of the cases matters: the first sets "Sky glow", and the other two must leave that
    // name standing.
    for (const auto& r : renames) {
        f.double_click("mask:" + std::to_string(a));
        ASSERT_TRUE(f.app.state().renaming_mask) << r.typed;
        f.frames(2);
        // Selecting all and deleting empties the editor, so the typed text replaces the old name
        // instead of being added to it. In the blank case this leaves spaces only.
        f.tap(kit::input::keys::kA, kit::input::kCtrl);
        f.feed.push(kit::input::Key{kit::input::keys::kDelete, 0, true, false, 0});
        f.feed.push(kit::input::Key{kit::input::keys::kDelete, 0, false, false, 0});
        f.type(r.typed);
        if (r.escape)
            f.tap(kit::input::keys::kEscape);
        else
            f.tap(kit::input::keys::kEnter);
        f.settle();
        // A click on an empty spot takes the focus away after the editor has closed. The name is
        // checked only afterwards, so a late commit of "Other" following Escape would be caught.
        f.click(ImVec2(5, 590));
        EXPECT_FALSE(f.app.state().renaming_mask) << r.typed;
        EXPECT_EQ(f.mask(0).name, r.want) << r.typed;
    }
}

TEST(MaskingPanelFrames, TheRowMenuMovesDuplicatesInvertsAndDeletes) {
    MaskFrames f;
    const std::uint32_t a = f.add("radial");
    f.add("linear");
    f.add("sky");
    // Opens the row's menu and answers the full name of an entry. Used as the argument of
    // click_name(), it runs first, so the menu is open by the time the entry is looked up.
    const auto menu = [&](std::uint32_t id, std::string_view entry) {
        f.right_click("mask:" + std::to_string(id));
        return "maskMenu:" + std::to_string(id) + ":" + std::string(entry);
    };
    // The first row cannot move up; "Move Down" moves it one place.
    f.click_name(menu(a, "Move Up"));
    EXPECT_EQ(f.mask(0).id, a);
    f.click(ImVec2(5, 5));  // a greyed entry leaves the menu open
    f.click_name(menu(a, "Move Down"));
    // From here on `a` sits at index 1, and the later checks on mask(1) rely on it staying there,
    // also after the duplicate is inserted.
    EXPECT_EQ(f.mask(1).id, a);
    f.click_name(menu(a, "Invert Mask"));
    EXPECT_TRUE(f.mask(1).invert);
    f.click_name(menu(a, "Duplicate Mask"));
    ASSERT_EQ(f.masks().size(), 4u);
    f.click_name(menu(a, "Hide Mask"));
    EXPECT_FALSE(f.mask(1).visible);
    f.click_name(menu(a, "delete"));
    EXPECT_EQ(f.masks().size(), 3u);
    // The count alone would also be 3 if the duplicate had been deleted; comparing ids proves that
    // it was `a` that went.
    for (const auto& m : f.masks()) EXPECT_NE(m.id, a);
}

TEST(MaskingPanelFrames, ComponentMenusAddCombineAndArmTheBrush) {
    MaskFrames f;
    const std::uint32_t id = f.add("radial");
    // The component buttons act on the selected mask, so the test first makes sure that adding a
    // mask has selected it.
    ASSERT_EQ(f.session().active_mask(), id);
    f.click_name("button:maskAddComp");
    f.click_name("maskComp:add:luminanceRange");
    // The indices used below follow from here: 0 is the radial shape, 1 the luminance range, 2 the
    // sky and, at the end, 3 the subject.
    ASSERT_EQ(f.mask(0).components.size(), 2u);
    f.click_name("button:maskIntComp");
    EXPECT_FALSE(f.has("maskComp:intersect:brush")) << "no brush to intersect with";
    f.click_name("maskComp:intersect:sky");
    ASSERT_EQ(f.mask(0).components.size(), 3u);
    EXPECT_EQ(f.mask(0).components[2].op, develop::MaskOp::Intersect);
    f.click_name("button:maskSubComp");
    f.click_name("maskComp:subtract:brush");
    // Choosing the brush only arms the tool, and choosing it from the Subtract menu also switches
    // it to erasing; the mask still has its three components.
    EXPECT_EQ(f.mask(0).components.size(), 3u) << "the brush entry sends nothing";
    EXPECT_EQ(shell::word_of(f.app.state().tool), "brush");
    EXPECT_TRUE(f.app.state().brushErase);
    // The row menu of the second component: its mode, then delete.
    f.click_name("button:componentMenu1");
    f.frames(2);
    EXPECT_TRUE(f.has("compMenu:1:delete"));
    f.click_name("compMenu:1:invert");
    EXPECT_TRUE(f.mask(0).components[1].invert);
    // Its Mode submenu changes how it combines; its Intersect with submenu adds a component.
    const auto submenu_entry = [&](std::string_view submenu, std::string_view entry) {
        // The menu is opened anew for each entry, and frames are drawn after each level so that
        // the next one can be found. The ASSERT returns from this lambda only; the test itself
        // carries on after it.
        f.click_name("button:componentMenu1");
        f.frames(2);
        f.click_name(fmt::format("compMenu:1:{}", submenu));
        f.frames(2);
        ASSERT_TRUE(f.has(entry)) << entry;
        f.click_name(std::string(entry));
    };
    submenu_entry("mode", "compMenu:1:op:subtract");
    // The second component changes in place, so the count is still 3 until the next entry adds the
    // subject as a fourth.
    EXPECT_EQ(f.mask(0).components[1].op, develop::MaskOp::Subtract);
    submenu_entry("intersect", "maskComp:intersect:subject");
    ASSERT_EQ(f.mask(0).components.size(), 4u);
    EXPECT_EQ(f.mask(0).components[3].op, develop::MaskOp::Intersect);
    f.click_name("button:maskInvert");
    // This is the invert flag of the whole mask, apart from the component's own flag that was set
    // earlier.
    EXPECT_TRUE(f.mask(0).invert);
    f.click_name("icon:maskDelete");
    EXPECT_TRUE(f.masks().empty());
}

TEST(MaskingPanelFrames, ComponentRowMenusDuplicateRenameAndDelete) {
    MaskFrames f;
    f.add("radial");
    // The parameters name no mask, so the component goes to the selected one, which is the radial
    // mask just added.
    json::Value p = json::Value::object();
    p.set("op", std::string("subtract"));
    p.set("kind", std::string("luminanceRange"));
    ASSERT_TRUE(f.app.run("mask.addComponent", std::move(p)));
    f.frames(2);
    const auto entry = [&](std::size_t index, std::string_view key) {
        f.click_name("button:componentMenu" + std::to_string(index));
        f.frames(2);
        f.click_name("compMenu:" + std::to_string(index) + ":" + std::string(key));
    };
    // The duplicate of the subtracted range comes after it, with its combination.
    entry(1, "duplicate");
    ASSERT_EQ(f.mask(0).components.size(), 3u);
    EXPECT_EQ(f.mask(0).components[2].op, develop::MaskOp::Subtract);
    EXPECT_TRUE(std::holds_alternative<develop::shape::LuminanceRange>(f.mask(0).components[2].shape));
    // "Rename…" opens the component's editor over its shown name; Enter commits the trimmed text.
    entry(2, "rename");
    ASSERT_TRUE(f.app.state().renamingComponent);
    // The duplicate has no name of its own yet, so the editor starts from the label of its kind.
    EXPECT_EQ(f.app.state().renamingComponent->text, "Luminance Range");
    f.frames(2);
    ASSERT_TRUE(f.has("componentRename:2"));
    f.tap(kit::input::keys::kA, kit::input::kCtrl);
    f.feed.push(kit::input::Key{kit::input::keys::kDelete, 0, true, false, 0});
    f.feed.push(kit::input::Key{kit::input::keys::kDelete, 0, false, false, 0});
    f.type(" Shadows ");
    f.tap(kit::input::keys::kEnter);
    f.settle();
    // Taking the focus away after Enter must neither reopen the editor nor change the committed
    // name.
    f.click(ImVec2(5, 590));
    EXPECT_FALSE(f.app.state().renamingComponent);
    EXPECT_EQ(f.mask(0).components[2].name, std::optional<std::string>("Shadows"));
    // Deleting a component keeps the mask; deleting the only component of a mask deletes the mask.
    entry(2, "delete");
    EXPECT_EQ(f.mask(0).components.size(), 2u);
    // The new sky mask has a single component and becomes the selected one, so the menu of
    // component 0 is now its menu and no longer that of the radial mask.
    const std::uint32_t sky = f.add("sky");
    ASSERT_EQ(f.session().active_mask(), sky);
    entry(0, "delete");
    ASSERT_EQ(f.masks().size(), 1u);
    // One mask is left either way, so the id tells that the sky mask went and the radial one
    // stayed.
    EXPECT_NE(f.mask(0).id, sky);
}

namespace masking_panel_frames {

// An upper bound and not a wait: the loop that uses it ends as soon as the component has arrived.
constexpr auto kAnswerLimit = std::chrono::seconds(20);

// The scripted segmentation model, with the model's files in `dir`.
void use_scripted_model(engine::Session& s, const std::filesystem::path& dir) {
    // Each of the model's files exists but holds a single character, as the scripted loader stands
    // in for loading them. The stream is a temporary, so the file is written and closed at the end
    // of its statement.
    std::filesystem::create_directories(dir);
    for (const auto name : engine::segment::kModelFiles) std::ofstream(dir / name) << "x";
    auto segmenter = std::make_unique<engine::segment::Segmenter>(
        engine::segment::scripted_loader(std::make_shared<engine::segment::ScriptedCounts>(), {}));
    // The directory has to be set before the segmenter is moved into the session, which owns it
    // from then on.
    segmenter->dir = dir;
    engine::segment::use_segmenter(s, std::move(segmenter));
}

}  // namespace masking_panel_frames

TEST(MaskingPanelFrames, TheSubtractMenusDescribeOpensTheFieldUnderTheSelectedMask) {
    MaskFrames f;
    // The process id in the name keeps test processes that run at the same time from sharing, or
    // removing, each other's files.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / fmt::format("vm-describe-sam3-{}", ::getpid());
    masking_panel_frames::use_scripted_model(f.session(), dir);
    const std::uint32_t id = f.add("radial");
    f.click_name("button:maskSubComp");
    f.click_name("maskComp:subtract:prompt");
    ASSERT_TRUE(f.app.state().describe_prompt);
    EXPECT_EQ(f.app.state().describe_prompt->first, "subtract");
    f.frames(2);
    ASSERT_TRUE(f.has("maskDescribe"));
    // The field's top edge has to lie between the bottom of the selected row and the top of the
    // Add button, which places it inside the selected mask's section.
    EXPECT_GT(f.rect("maskDescribe").min_y, f.rect("mask:" + std::to_string(id)).max_y)
        << "under the selected mask, not in the new-mask section";
    EXPECT_LT(f.rect("maskDescribe").min_y, f.rect("button:maskAddComp").min_y);
    // A text with blanks around it is sent; the scripted model answers with the component.
    f.type("  the red car ");
    f.click_name("button:maskDescribeGo");
    // The field closes as soon as the text is sent, before any answer has come back.
    EXPECT_FALSE(f.app.state().describe_prompt);
    const auto until = std::chrono::steady_clock::now() + masking_panel_frames::kAnswerLimit;
    // The answer arrives some time after the click, so the session is polled every 5 ms until the
    // radial shape has a second component beside it or the limit runs out.
    while (f.mask(0).components.size() < 2 && std::chrono::steady_clock::now() < until) {
        (void)engine::segment::poll(f.session());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The files are removed ahead of the ASSERTs below, which would leave the function at once if
    // the answer never came.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(f.mask(0).components.size(), 2u);
    const auto* prompt = std::get_if<develop::shape::Prompt>(&f.mask(0).components[1].shape);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text, "the red car") << "the engine keeps the description without blanks around it";
    EXPECT_EQ(f.mask(0).components[1].op, develop::MaskOp::Subtract);
}

TEST(MaskingPanelFrames, TheLuminanceBarMovesAHandleInOneUpdateWithoutAnInteraction) {
    MaskFrames f;
    f.add("luminanceRange");
    const auto& shape = std::get<develop::shape::LuminanceRange>(f.mask(0).components[0].shape);
    // The bounds are copied as numbers because `shape` refers into the mask list, which the click
    // is about to change.
    const double lo = shape.lo;
    const double hi = shape.hi;
    const std::size_t steps = f.session().undo().size();
    const ImVec2 c = f.at("lumRange:0");
    // Read after at(), which may have scrolled the bar. The click goes a quarter of the way from
    // the low to the high handle: for a range of 0.2 to 0.8 that is 0.35, which is 0.15 from the
    // low handle and 0.45 from the high one, so the low one moves.
    const kit::Rect bar = f.rect("lumRange:0");
    // A click just right of the low handle moves it there.
    const float x = bar.min_x + static_cast<float>(lo + (hi - lo) * 0.25) * bar.width();
    f.click(ImVec2(x, c.y));
    const auto& moved = std::get<develop::shape::LuminanceRange>(f.mask(0).components[0].shape);
    EXPECT_GT(moved.lo, lo);
    EXPECT_DOUBLE_EQ(moved.hi, hi);
    // One more undo step and no open interaction: the click is sent as a single finished update.
    EXPECT_EQ(f.session().undo().size(), steps + 1);
    EXPECT_FALSE(f.session().interaction());
    // Showing the luminance map and going back restores the overlay that was there.
    f.app.state().maskOverlay = false;
    // Overlay off and this mode both differ from what the map switches to, so restoring either of
    // them wrongly would show.
    f.app.state().maskOverlayMode = pipeline::MaskView::ImageOnBlack;
    f.click_name("check:lumMap0");
    EXPECT_TRUE(f.app.state().maskOverlay);
    EXPECT_EQ(f.app.state().maskOverlayMode, pipeline::MaskView::ColorOnBw);
    f.click_name("check:lumMap0");
    EXPECT_FALSE(f.app.state().maskOverlay);
    EXPECT_EQ(f.app.state().maskOverlayMode, pipeline::MaskView::ImageOnBlack);
}

TEST(MaskingPanelFrames, AnAdjustmentDragIsOneUndoStepAndRefineEdgesSendsRefine) {
    MaskFrames f;
    f.add("radial");
    const std::size_t steps = f.session().undo().size();
    const ImVec2 c = f.at("slider:exposure");
    const kit::Rect t = f.rect("slider:exposure");
    // Maps an exposure from -4 to 4 onto the track: 0 lies at its middle and 1.5 at 5.5 / 8 =
    // 0.6875 of its width.
    const auto x_of = [&](double v) { return t.min_x + static_cast<float>((v + 4.0) / 8.0) * t.width(); };
    // The press lands where the handle of an exposure of 0 stands, so the drag starts without a
    // jump.
    f.move(ImVec2(x_of(0.0), c.y));
    f.settle();
    f.press(true);
    f.settle();
    std::optional<std::string> during;
    for (int i = 1; i <= 6; ++i) {
        f.move(ImVec2(x_of(0.25 * i), c.y));
        f.settle();
        // Sampled halfway, at 0.75, since the active control is set only while the drag lasts.
        if (i == 3) during = f.app.state().active_control;
    }
    f.press(false);
    f.settle();
    EXPECT_EQ(during, std::optional<std::string>("exposure"));
    EXPECT_FALSE(f.app.state().active_control);
    // The sixth move ends at 6 · 0.25 = 1.5. The tolerance allows for rounding to pixels: on a
    // track of 250 points, one point is 8 / 250 = 0.032.
    EXPECT_NEAR(f.mask(0).adjust.exposure, 1.5, 0.05);
    ASSERT_EQ(f.session().undo().size(), steps + 1);
    EXPECT_EQ(f.session().undo().back().label, "Exposure");
    // Refine Edges: a click at three quarters of its track sets the mask's refine.
    const ImVec2 refine = f.at("slider:refine");
    // A quarter of the width to the right of the centre is 0.75 of the track, or 75 on a scale
    // from 0 to 100. The amount must stay at 100, which shows that the click met the right slider.
    f.click(ImVec2(refine.x + f.rect("slider:refine").width() * 0.25f, refine.y));
    EXPECT_NEAR(f.mask(0).refine, 75.0, 1.0);
    EXPECT_DOUBLE_EQ(f.mask(0).adjust.amount, 100.0);
}

TEST(MaskingPanelFrames, InFrenchTheInteractionLabelsStayEnglish) {
    MaskFrames f;
    // The fixture's constructor sets English, so French has to come after it, and before the
    // frames that are checked.
    kit::i18n::set_language(kit::Locale::Fr);
    f.app.state().language = kit::Locale::Fr;
    f.add("radial");
    const struct {
        std::string slider;
        std::string label;
    } cases[] = {
        {"slider:contrast", "Contrast"}, {"slider:amount", "Amount"}, {"slider:refine", "Refine Edges"}};
    for (const auto& c : cases) {
        const std::size_t steps = f.session().undo().size();
        const ImVec2 from = f.at(c.slider);
        f.move(from);
        f.settle();
        f.press(true);
        f.settle();
        // Four moves of 10 points each make one drag, which must end as one undo step with the
        // English label.
        for (int i = 1; i <= 4; ++i) {
            f.move(ImVec2(from.x + 10.0f * static_cast<float>(i), from.y));
            f.settle();
        }
        f.press(false);
        f.settle();
        ASSERT_EQ(f.session().undo().size(), steps + 1) << c.slider;
        EXPECT_EQ(f.session().undo().back().label, c.label);
    }
    // The language outlives the fixture, so it is put back for whichever test runs next in this
    // process.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(MaskingPanelFrames, BrushSettingsShowOnlyForTheBrushWithAMask) {
    MaskFrames f;
    // The conditions are tried one at a time: the brush without a mask, a mask with another tool,
    // and then both together, which alone shows the settings.
    f.app.state().tool = shell::Tool::brush;
    f.frames(2);
    EXPECT_FALSE(f.has("button:brushErase")) << "no mask selected";
    f.add("radial");
    f.app.state().tool = shell::Tool::linear;
    f.frames(2);
    EXPECT_FALSE(f.has("button:brushErase"));
    f.app.state().tool = shell::Tool::brush;
    f.click_name("button:brushErase");
    EXPECT_TRUE(f.app.state().brushErase);
    f.click_name("button:brushAdd");
    EXPECT_FALSE(f.app.state().brushErase);
    const kit::Rect size = f.rect("slider:ui.brushSize");
    // Half a point inside the right end gives the slider's largest value, 100, which the state
    // keeps as 100 / 400 = 0.25. The x taken from `size` stays right even if at() scrolls, since
    // scrolling only changes y.
    f.click(ImVec2(size.max_x - 0.5f, f.at("slider:ui.brushSize").y));
    EXPECT_FLOAT_EQ(f.app.state().brushSize, 0.25f);
    // A double-click resets the size to the slider's 1, not to the state's default.
    const std::size_t steps = f.session().undo().size();
    const kit::Rect track = f.rect("slider:ui.brushSize");
    const ImVec2 label(track.min_x + 5, track.min_y - 9);  // the name and value line above the track
    f.click(label);
    f.click(label);
    // The slider's 1 is stored as 1 / 400 = 0.0025.
    EXPECT_FLOAT_EQ(f.app.state().brushSize, 0.0025f);
    EXPECT_EQ(f.session().undo().size(), steps) << "the brush settings send no command";
}

TEST(MaskingPanelFrames, RangeControlsShowOnlyForRangeAndAiComponents) {
    // Joined to the object and prompt cases only, which can then be added although this test
    // installs no model.
    const std::string seg = R"("seg":{"side":1,"data":"AwA="})";
    const struct {
        std::string params;  // of "mask.add"
        std::vector<std::string> shown;
    } cases[] = {
        {R"({"kind":"brush"})", {}},
        {R"({"kind":"linear"})", {}},
        {R"({"kind":"radial"})", {}},
        {R"({"kind":"sky"})", {}},
        {R"({"kind":"subject"})", {}},
        {R"({"kind":"background"})", {}},
        {R"({"kind":"luminanceRange"})", {"lumRange:0", "check:lumMap0", "slider:smoothness"}},
        {R"({"kind":"colorRange"})", {"button:colorPick0"}},
        {R"({"kind":"object","points":[[0.5,0.5]],)" + seg + "}", {"slider:edge"}},
        {R"({"kind":"prompt","text":"tree",)" + seg + "}", {"slider:edge"}},
    };
    // The union of all the `shown` lists. Every case is checked against all five names, so a
    // control that appears where it should not fails as well as one that is missing.
    const std::vector<std::string> every = {"lumRange:0", "check:lumMap0", "slider:smoothness",
                                            "button:colorPick0", "slider:edge"};
    for (const auto& c : cases) {
        MaskFrames f;
        auto params = json::parse(c.params);
        ASSERT_TRUE(params) << c.params;
        const auto added = f.app.run("mask.add", std::move(*params));
        ASSERT_TRUE(added) << c.params << ": " << (added ? "" : added.error());
        f.frames(2);
        for (const auto& name : every) {
            // For "sky" this is false for all five names; of the kinds that select by content,
            // only object and prompt have the edge slider.
            const bool want = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
            EXPECT_EQ(f.has(name), want) << c.params << " " << name;
        }
        // The colour range's Refine is a second "refine" slider above the mask's Refine Edges.
        const auto refines = std::count_if(f.names.begin(), f.names.end(), [](const kit::widgets::Entry& e) {
            return e.name == "slider:refine";
        });
        // has() cannot tell one slider from two of the same name, so the recorded entries are
        // counted.
        EXPECT_EQ(refines, c.params.find("colorRange") != std::string::npos ? 2 : 1) << c.params;
    }
}

TEST(MaskingPanelFrames, OverlaySwatchesModesAndPins) {
    MaskFrames f;
    f.add("radial");
    f.click_name("maskOverlayColor:28c846");
    // The swatch is named by its colour in hexadecimal: 28, c8 and 46 are 40, 200 and 70.
    EXPECT_EQ(f.app.state().maskOverlayColor, (std::array<std::uint8_t, 3>{40, 200, 70}));
    // The old value is kept and its opposite expected, so the test does not depend on the default.
    const bool pins = f.app.state().maskPins;
    f.click_name("check:maskPins");
    EXPECT_EQ(f.app.state().maskPins, !pins);
    f.click_name("dropdown:maskOverlayMode");
    f.click_name("maskOverlayMode:whiteOnBlack");
    EXPECT_EQ(f.app.state().maskOverlayMode, pipeline::MaskView::WhiteOnBlack);
    f.frames(2);
    EXPECT_FALSE(f.has("maskOverlayColor:28c846")) << "no swatches outside the colour modes";
}

}  // namespace
}  // namespace vm::ui::panels::masking
