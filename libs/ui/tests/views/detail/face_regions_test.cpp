// Face and other region boxes on the loupe: the geometry between stored rectangles and the screen,
// the labels' texts and places as tables; then the layer in frames of the whole application without a
// window over the demo library (whose photos have no files: the boxes come from the catalog alone).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/op.hpp>
#include <chrono>
#include <cmath>
#include <engine/render/demo.hpp>
#include <meta/region.hpp>
#include <pipeline/frame.hpp>
#include <thread>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/faces.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

#include "app_frames.hpp"

namespace vm::ui::views::detail {
namespace {

using geom::Orientation;
using views::detail::LabelKind;
using views::detail::LabelText;

// A 3000 × 2000 photo in `o`, 600 points on its long side, its top-left corner at (100, 100).
ImagePlacement region_placement(Orientation o) {
    develop::DevelopSettings settings;
    settings.orientation = o;
    const auto frame = pipeline::geometry::Frame::with_lens(3000, 2000, settings, true, std::nullopt);
    // Both rectangles show the photo at 600 / 3000 = 0.2 points per pixel. An orientation that
    // swaps the axes needs the upright 400 × 600 one, or the placement would not have the
    // proportions of the turned photo.
    return ImagePlacement::of(
        geom::swaps_axes(o) ? kit::Rect{100, 100, 500, 700} : kit::Rect{100, 100, 700, 500}, frame);
}

// Checks the four sides separately, so that a failure names the side, and `what` the case. A
// tolerance of 0 asks for exact equality.
void expect_near(const geom::Rect& got, const geom::Rect& want, double tolerance, std::string_view what) {
    EXPECT_NEAR(got.x0, want.x0, tolerance) << what;
    EXPECT_NEAR(got.y0, want.y0, tolerance) << what;
    EXPECT_NEAR(got.x1, want.x1, tolerance) << what;
    EXPECT_NEAR(got.y1, want.y1, tolerance) << what;
}

TEST(FaceRegions, HandleDragsMoveOnlyTheirEdgesAndKeepTwelvePoints) {
    const kit::Rect box{100, 100, 200, 200};
    struct Row {
        std::size_t handle;
        float x, y;
        kit::Rect want;
    };
    // Handles run clockwise from the top-left corner: even numbers are corners, odd ones edges.
    // Handle 2 taken to (400, 300) sets the right side to 400, while the top side stops at 200 -
    // 12 = 188. Rectangles are written left, top, right, bottom.
    const Row rows[] = {
        {0, 50, 60, {50, 60, 200, 200}},
        {0, 195, 199, {188, 188, 200, 200}},  // stops 12 points from the other edges
        {1, 10, 150, {100, 150, 200, 200}},   // an edge handle leaves the other axis alone
        {2, 400, 300, {100, 188, 400, 200}},
        {3, 105, 0, {100, 100, 112, 200}},
        {4, 300, 300, {100, 100, 300, 300}},
        {5, 0, 50, {100, 100, 200, 112}},
        {6, 250, 150, {188, 100, 200, 150}},
        {7, 500, 0, {188, 100, 200, 200}},
        {8, 0, 0, box},  // no such handle
    };
    for (const Row& r : rows)
        EXPECT_EQ(views::detail::resized_box(box, r.handle, r.x, r.y), r.want) << "handle " << r.handle;
}

TEST(FaceRegions, BoxesFollowTheDisplayedOrientationAndGoBackStored) {
    // Its width, height and distances from the sides differ, so a swapped axis or a missed
    // mirroring would show.
    const geom::Rect stored{0.1, 0.2, 0.3, 0.5};
    // Every orientation: the screen box taken back is the stored rectangle.
    for (int code = 1; code <= geom::kOrientationCount; ++code) {
        const Orientation o = *geom::orientation_from_exif(code);
        const auto placement = region_placement(o);
        // The round trip shows only that the two functions undo each other; both could turn the
        // wrong way together. The fixed EXIF 6 case below settles the direction.
        const kit::Rect box = views::detail::region_box(placement, o, stored);
        expect_near(views::detail::stored_rect(placement, o, box), stored, 1e-3,
                    fmt::format("EXIF {}", code));
    }
    // EXIF 6 turns the stored top-left corner to the displayed top-right: the stored top edge becomes
    // the right side, the stored left edge the top.
    const auto turned = region_placement(Orientation::Rotate90);
    // The displayed x is 1 minus the stored y, and the displayed y is the stored x. Stored y from
    // 0 to 0.2 thus becomes x from 0.8 to 1 of 400 points, and stored x from 0 to 0.1 the top 60
    // of 600 points.
    const kit::Rect box =
        views::detail::region_box(turned, Orientation::Rotate90, geom::Rect{0.0, 0.0, 0.1, 0.2});
    EXPECT_NEAR(box.min_x, 100 + 0.8f * 400, 0.5f);
    EXPECT_NEAR(box.max_x, 500, 0.5f);
    EXPECT_NEAR(box.min_y, 100, 0.5f);
    EXPECT_NEAR(box.max_y, 100 + 0.1f * 600, 0.5f);
    // A box beyond the image is clamped to it.
    const auto upright = region_placement(Orientation::Normal);
    // The image covers 100 to 700 across and 100 to 500 down. The right side at 400 gives 300 /
    // 600 = 0.5 and the bottom at 300 gives 200 / 400 = 0.5; the sides at 50 and 80 lie before the
    // image and become 0.
    expect_near(views::detail::stored_rect(upright, Orientation::Normal, kit::Rect{50, 80, 400, 300}),
                {0, 0, 0.5, 0.5}, 1e-4, "beyond the top-left");
    expect_near(views::detail::stored_rect(upright, Orientation::Normal, kit::Rect{400, 300, 900, 700}),
                {0.5, 0.5, 1, 1}, 1e-4, "beyond the bottom-right");
    // Clamped, the box is the bottom-right quarter of the 400 × 600 display. Turned back, the
    // displayed y gives stored x from 0.5 to 1, and 1 minus the displayed x gives stored y from 0
    // to 0.5.
    expect_near(views::detail::stored_rect(turned, Orientation::Rotate90, kit::Rect{300, 400, 600, 800}),
                {0.5, 0, 1, 0.5}, 1e-4, "turned, beyond the bottom-right");
    // A quarter turn is undone by three more, while a transposition undoes itself; two different
    // kinds of inverse.
    EXPECT_EQ(views::detail::inverse_orientation(Orientation::Rotate90), Orientation::Rotate270);
    EXPECT_EQ(views::detail::inverse_orientation(Orientation::Transpose), Orientation::Transpose);
}

TEST(FaceRegions, LabelTextsByKindNameAndProposal) {
    // The expected texts are English and the language is shared by the whole process, so it is set
    // here rather than assumed.
    kit::i18n::set_language(kit::Locale::En);
    const auto face = [](std::optional<std::string> name) {
        return meta::Region{{}, meta::RegionKind::face(), std::move(name), std::nullopt};
    };
    const meta::Region pet{{}, meta::RegionKind::pet(), std::nullopt, std::nullopt};
    struct Row {
        std::string_view what;
        meta::Region region;
        std::optional<std::string> proposed;
        bool dragging;
        std::optional<LabelText> want;
    };
    // The order of precedence: a name of its own beats a proposal, and a proposal, marked with
    // "?", beats the invitation to add a name. Only the invitation gives way during a drag, and a
    // pet without a name or proposal has no label.
    const Row rows[] = {
        {"named", face("Ann"), "Bob", false, LabelText{"Ann", LabelKind::Named}},
        {"proposed", face(std::nullopt), "Bob", true, LabelText{"Bob?", LabelKind::Proposed}},
        {"unnamed face", face(std::nullopt), std::nullopt, false, LabelText{"Add name", LabelKind::AddName}},
        {"unnamed face while dragging", face(std::nullopt), std::nullopt, true, std::nullopt},
        {"pet without a name", pet, std::nullopt, false, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(views::detail::label_text(r.region, r.proposed, r.dragging), r.want) << r.what;
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(views::detail::label_text(face(std::nullopt), std::nullopt, false)->text, "Ajouter un nom");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(FaceRegions, LabelsSitAboveOrBelowWithinTheClip) {
    const kit::Rect clip{0, 0, 1000, 1000};
    struct Row {
        std::string_view what;
        kit::Rect box;
        kit::Rect clip;
        float text_w;
        kit::Rect label;
        bool above;
        float tip_x;
    };
    // The label is 28 wider than its text and 14 higher than the 15 passed: 68 × 29. It keeps 5
    // from the box: above, 100 - 5 - 29 = 66; below, 120 + 5 = 125. With the box's top at 20 the
    // label would start at -14, so it goes below. The tip points at the box's centre but stays 9
    // inside the label: a centre at 2 gives 9, and 150 on a label ending at 128 gives 119.
    const Row rows[] = {
        {"above, centred", {100, 100, 200, 200}, clip, 40, {116, 66, 184, 95}, true, 150},
        {"no room above: below", {100, 20, 200, 120}, clip, 40, {116, 125, 184, 154}, false, 150},
        {"at the left edge", {0, 100, 20, 200}, clip, 40, {0, 66, 68, 95}, true, 10},
        {"at the right edge", {980, 100, 1000, 200}, clip, 40, {932, 66, 1000, 95}, true, 990},
        {"tip kept 9 inside", {0, 100, 4, 200}, clip, 40, {0, 66, 68, 95}, true, 9},
        {"wider than the clip: its left edge wins",
         {100, 100, 200, 200},
         {0, 0, 50, 1000},
         100,
         {0, 66, 128, 95},
         true,
         119},
    };
    for (const Row& r : rows) {
        const auto place = views::detail::label_place(r.box, r.text_w, 15, r.clip);
        EXPECT_EQ(place.label, r.label) << r.what;
        EXPECT_EQ(place.above, r.above) << r.what;
        EXPECT_EQ(place.tip_x, r.tip_x) << r.what;
    }
}

// --- The layer in frames.

// How long a render of a demo photo may take on a loaded machine.
constexpr auto kFaceRenderWait = std::chrono::seconds(60);
constexpr auto kFacePollGap = std::chrono::milliseconds(2);

meta::Region region(meta::RegionKind kind, std::optional<std::string> name, geom::Rect rect) {
    return meta::Region{rect, std::move(kind), std::move(name), std::nullopt};
}

// Runs the whole application over a demo session whose active photo gets the given regions.
// Construction ends once the photo's render has landed, so a test can take screen positions right
// away. The helpers work out boxes from the catalog and drive the pointer through the input feed.
struct RegionFrames : testing::AppFrames {
    catalog::PhotoId photo;
    RegionFrames(std::vector<meta::Region> regions, bool rotated = false) : AppFrames(demo()) {
        // Remembered by id, so the helpers keep reading this photo even after a test makes another
        // one active.
        photo = *s().active();
        app.state().view = shell::ViewMode::detail;
        app.state().filmstrip = false;
        // A copy of the photo's metadata with only the regions replaced, committed like an
        // ordinary edit. Tests therefore take their count of undo steps after construction, not
        // from zero.
        auto meta = s().catalog().photo(photo)->meta;
        meta.regions = std::move(regions);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(s().commit("Regions", catalog::Op::SetMeta{photo, std::move(meta)}));
        if (rotated) {
            EXPECT_TRUE(app.run("photo.rotateRight", json::Value::object()));
        }
        frames(3);
        until_placed_by_its_render();
    }
    // Frames until the loupe shows the photo's render as it now stands. Until then the image is placed
    // by the shape of the picture it still shows (a thumbnail of the photo before it was turned), and
    // the boxes and their handles move when the render lands: in the middle of a drag, on a busy
    // machine.
    void until_placed_by_its_render() {
        // A steady clock, so that a change of the system time neither cuts the wait short nor
        // stretches it.
        const auto until = std::chrono::steady_clock::now() + kFaceRenderWait;
        while (!placed_by_its_render() && std::chrono::steady_clock::now() < until) {
            frame();
            std::this_thread::sleep_for(kFacePollGap);  // the workers' turn on a busy machine
        }
        // A failure here leaves only this function; the constructor and the test go on, with the
        // failure recorded.
        ASSERT_TRUE(placed_by_its_render()) << "no render of the photo within the wait";
    }
    // True when the main texture belongs to this photo and both it and the rectangle on screen
    // have the proportions of the developed output. A 3:2 photo just turned should show 0.667; an
    // image still at 1.5 is off by 125 % and fails.
    bool placed_by_its_render() {
        const shell::render::Tex* main =
            app.renderer().texture(shell::render::Slot::of(shell::render::Kind::Main));
        const auto image = app.image_rect();
        // Nothing to compare until a texture and an image rectangle exist. The height is tested
        // because it is a divisor below.
        if (main == nullptr || main->photo != photo || !image || image->height() <= 0.0f) return false;
        const auto p = s().catalog().photo(photo);
        const auto out = views::detail::output_size(
            pipeline::geometry::Frame::with_lens(p->width, p->height, *p->develop, true, p->embedded_lens));
        const double texture = static_cast<double>(main->width) / static_cast<double>(main->height);
        const double shown = static_cast<double>(image->width()) / static_cast<double>(image->height());
        return std::abs(texture / out.aspect() - 1.0) <= kAspectTolerance &&
               std::abs(shown / out.aspect() - 1.0) <= kAspectTolerance;
    }
    // Static, because it supplies the argument of the base class's constructor, before this
    // object's own members exist.
    static std::unique_ptr<engine::Session> demo() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    const std::vector<meta::Region>& regions() { return s().catalog().photo(photo)->meta.regions; }
    Orientation orientation() { return s().catalog().photo(photo)->develop->orientation; }
    // Built afresh on each call from the image's present rectangle and the photo's present
    // settings, so it follows zooming and turning. It needs an image on screen.
    ImagePlacement placement() {
        const auto p = s().catalog().photo(photo);
        const auto frame =
            pipeline::geometry::Frame::with_lens(p->width, p->height, *p->develop, true, p->embedded_lens);
        return ImagePlacement::of(*app.image_rect(), frame);
    }
    // Where the stored rectangle belongs on screen. During a drag this stays at the catalog's
    // place; the box being dragged is found through its handles instead.
    kit::Rect box(std::size_t i) {
        return views::detail::region_box(placement(), orientation(), regions()[i].rect);
    }
    // Each move is settled before the next is pushed, so the application sees the points of a path
    // one at a time.
    void move(ImVec2 p) {
        feed.push(kit::input::PointerMove{p.x, p.y});
        settle();
    }
    void hover(std::size_t i) {
        const kit::Rect b = box(i);
        move(ImVec2((b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2));
    }
    // Empty when the last frame drew nothing under that name, which is how a missing handle shows.
    std::optional<ImVec2> centre_of(std::string_view name) {
        const auto r = rect(name);
        if (!r) return std::nullopt;
        return ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2);
    }
    // Hovers region i, presses its handle h, moves through `path` one frame each, and lets go.
    void drag_handle(std::size_t i, std::size_t h, const std::vector<ImVec2>& path,
                     const std::function<void()>& before_release = {}) {
        // Handles exist only while the pointer is over their box, so the hover must come before
        // the search for one.
        hover(i);
        const auto at = centre_of(fmt::format("regionHandle:{}:{}", i, h));
        // Ends only this helper when the handle is missing: no button is pressed, and the calling
        // test continues.
        ASSERT_TRUE(at) << i << ":" << h;
        move(*at);
        feed.push(kit::input::PointerButton{0, true, 0});
        settle();
        for (const ImVec2& p : path) move(p);
        // Runs with the button still down, so the caller can inspect the drag or change the
        // application in the middle of it.
        if (before_release) before_release();
        feed.push(kit::input::PointerButton{0, false, 0});
        settle();
    }
};

// In fractions of the stored image. Its centre is at 0.4, off the image's own, so a turned or
// mirrored box lands somewhere else.
const geom::Rect kMiddle{0.3, 0.3, 0.5, 0.5};

TEST(FaceRegionFrames, ACornerOrEdgeDragIsOneResizeStepInTheStoredOrientation) {
    struct Row {
        std::string_view what;
        bool rotated;
        // Numbered on the box as displayed, so on a turned photo a handle moves a different stored
        // side.
        std::size_t handle;
        // The pointer's end from the image's rectangle.
        std::function<ImVec2(const kit::Rect& image)> to;
        // A function of the image's rectangle, because the 12-point minimum is a different
        // fraction at each size.
        std::function<geom::Rect(const kit::Rect& image)> want;
    };
    const Row rows[] = {
        {"corner beyond the top-left: clamped", false, 0,
         [](const kit::Rect& im) { return ImVec2(im.min_x - 60, im.min_y - 60); },
         [](const kit::Rect&) {
             // The dragged corner stops at the image's corner; the opposite one, at 0.5, stays.
             return geom::Rect{0, 0, 0.5, 0.5};
         }},
        {"right edge across the left: 12 points wide", false, 3,
         [](const kit::Rect& im) { return ImVec2(im.min_x - 60, im.min_y + 5); },
         [](const kit::Rect& im) {
             // The right edge stops 12 points from the left one instead of crossing it. On an
             // image 600 points wide that is 0.3 + 0.02 = 0.32.
             return geom::Rect{0.3, 0.3, 0.3 + 12.0 / im.width(), 0.5};
         }},
        {"turned: the shown top edge is the stored left", true, 1,
         [](const kit::Rect& im) { return ImVec2(im.min_x + 5, im.min_y - 60); },
         [](const kit::Rect&) {
             // The displayed y is the stored x, so a pointer above the image sets the stored left
             // side to 0.
             return geom::Rect{0, 0.3, 0.5, 0.5};
         }},
        {"turned: the shown right edge is the stored top", true, 3,
         [](const kit::Rect& im) { return ImVec2(im.max_x + 60, im.max_y); },
         [](const kit::Rect&) {
             // The displayed x is 1 minus the stored y, so the right end of the image is a stored
             // y of 0.
             return geom::Rect{0.3, 0, 0.5, 0.5};
         }},
    };
    for (const Row& r : rows) {
        // A new application for each row, so that no undo step or turned photo carries over.
        RegionFrames f({region(meta::RegionKind::face(), "Ann", kMiddle)}, r.rotated);
        // The expected rectangles hold only if the photo starts upright and has been turned
        // exactly once.
        ASSERT_EQ(f.orientation(), r.rotated ? Orientation::Rotate90 : Orientation::Normal);
        const std::size_t steps = f.s().undo().size();
        const kit::Rect image = *f.app.image_rect();
        const ImVec2 to = r.to(image);
        // Through a midway point, so that the drag is seen moving before its end.
        const auto from = f.box(0);
        f.drag_handle(0, r.handle, {ImVec2((from.min_x + to.x) / 2, (from.min_y + to.y) / 2), to});
        // The path has two moves, yet the whole drag must leave a single step to undo.
        ASSERT_EQ(f.s().undo().size(), steps + 1) << r.what;
        EXPECT_EQ(f.s().undo().back().label, "Resize Face Box") << r.what;
        // The tolerance is a fraction of the side: 2e-3 is one point on an image 500 points wide.
        expect_near(f.regions()[0].rect, r.want(image), 2e-3, r.what);
        EXPECT_EQ(f.regions()[0].name, "Ann") << r.what;
    }
}

TEST(FaceRegionFrames, OverlappingBoxesTheLaterActsAndUndoBringsItBack) {
    // Two faces with the same rectangle, so that their buttons coincide and only the order of the
    // regions can decide.
    RegionFrames f(
        {region(meta::RegionKind::face(), "Ann", kMiddle), region(meta::RegionKind::face(), "Bob", kMiddle)});
    f.hover(0);
    ASSERT_TRUE(f.rect("regionRemove:0"));
    // Makes sure the click really falls on both buttons; otherwise the test would say nothing
    // about which one takes it.
    ASSERT_EQ(f.rect("regionRemove:0"), f.rect("regionRemove:1"));
    f.click("regionRemove:0");  // the same place: the later box takes the click
    ASSERT_EQ(f.regions().size(), 1u);
    EXPECT_EQ(f.regions()[0].name, "Ann");
    EXPECT_EQ(f.s().undo().back().label, "Remove Face Box");
    ASSERT_TRUE(f.app.run("edit.undo", json::Value::object()));
    ASSERT_EQ(f.regions().size(), 2u);
    // Bob is back at index 1, so undo restores the order of the regions as well as their number.
    EXPECT_EQ(f.regions()[1].name, "Bob");
}

TEST(FaceRegionFrames, PetsGetHandlesAndRemoveButNoLabelUnnamedFacesOnlyUnderThePointer) {
    // The three boxes lie apart, so hovering over one does not touch another.
    RegionFrames f({region(meta::RegionKind::pet(), std::nullopt, {0.1, 0.1, 0.3, 0.3}),
                    region(meta::RegionKind::face(), std::nullopt, {0.6, 0.6, 0.8, 0.8}),
                    region(meta::RegionKind::face(), "Ann", {0.6, 0.1, 0.8, 0.3})});
    const kit::Rect image = *f.app.image_rect();
    // The bottom-left corner of the image is free: the pet's box ends at 0.3 down, and both faces
    // start at 0.6 across.
    f.move(ImVec2(image.min_x + 2, image.max_y - 2));  // over no box
    EXPECT_FALSE(f.rect("regionHandle:0:0"));
    EXPECT_FALSE(f.rect("regionRemove:0"));
    EXPECT_FALSE(f.rect("regionLabel:1")) << "\"Add name\" waits for the pointer";
    EXPECT_TRUE(f.rect("regionLabel:2")) << "a name is always shown";
    f.hover(0);
    for (std::size_t h = 0; h < kRegionHandles.size(); ++h)
        EXPECT_TRUE(f.rect(fmt::format("regionHandle:0:{}", h))) << h;
    EXPECT_TRUE(f.rect("regionRemove:0"));
    EXPECT_FALSE(f.rect("regionLabel:0"));
    f.hover(1);
    EXPECT_TRUE(f.rect("regionLabel:1"));
    // Moving on to another box takes the first one's handles away.
    EXPECT_FALSE(f.rect("regionHandle:0:0"));
    // The face boxes toggle hides the layer.
    ASSERT_TRUE(f.app.run("view.faceBoxes", json::Value::object()));
    f.frames(2);
    EXPECT_FALSE(f.app.state().faceBoxes);
    // The pointer still rests on this face, so its label is missing because of the toggle and not
    // because the hover ended.
    EXPECT_FALSE(f.rect("regionLabel:1"));
    EXPECT_FALSE(f.rect("regionLabel:2"));
}

// A face label's click opens the name editor under its box: Escape closes it unchanged; a typed name and
// Enter name the face in one step and close it.
TEST(FaceRegionFrames, ALabelClickOpensTheNameEditorWhoseNameNamesTheFace) {
    RegionFrames f({region(meta::RegionKind::face(), std::nullopt, kMiddle)});
    const std::size_t steps = f.s().undo().size();
    // The face has no name, so its label is there to click only while the pointer is over the box.
    f.hover(0);
    f.click("regionLabel:0");
    f.frames(2);
    const auto field = f.rect("field:faceName");
    ASSERT_TRUE(field);
    EXPECT_GT(field->min_y, f.box(0).max_y) << "under the box";
    f.key(kit::input::keys::kEscape);
    f.frames(2);
    EXPECT_FALSE(f.rect("field:faceName"));
    // Opening and leaving the editor adds no step to undo.
    EXPECT_EQ(f.s().undo().size(), steps);

    // Starts again from the hover, which shows that the editor can be opened anew after Escape.
    f.hover(0);
    f.click("regionLabel:0");
    f.frames(2);
    ASSERT_TRUE(f.rect("field:faceName"));
    f.type("Cleo");
    f.key(kit::input::keys::kEnter);
    f.frames(2);
    EXPECT_EQ(f.regions()[0].name, "Cleo");
    // Counted from before the first opening: typing four letters and pressing Enter make one step
    // together.
    ASSERT_EQ(f.s().undo().size(), steps + 1);
    EXPECT_EQ(f.s().undo().back().label, "Name Face");
    EXPECT_FALSE(f.rect("field:faceName"));
}

TEST(FaceRegionFrames, ARefusedResizeLeavesTheStoredBoxAndADragAcrossPhotosSendsNothing) {
    // Zoomed so that the image is 4000 points wide, the 12-point minimum is below the smallest box the
    // library keeps (0.5 % of a side): refused.
    RegionFrames f({region(meta::RegionKind::face(), "Ann", kMiddle)});
    json::Value nav = json::Value::object();
    json::Value zoom = json::Value::object();
    // At 100 % one image pixel takes one point, so a photo 5000 pixels wide needs 80 % to appear
    // 4000 points wide. The 12-point minimum is then 12 / 4000 = 0.3 % of the width.
    const double wide = 4000.0 * 100.0 / static_cast<double>(f.s().catalog().photo(f.photo)->width);
    // Holds for photos at least 500 pixels wide: 4000 × 100 / 500 = 800.
    ASSERT_LE(wide, 800.0);
    zoom.set("percent", wide);
    nav.set("zoom", std::move(zoom));
    json::Value pan = json::Value::array();
    // The pan is the centre of the face's box, (0.3 + 0.5) / 2 = 0.4 on both axes, which brings
    // the box into view.
    pan.push_back(0.4);
    pan.push_back(0.4);
    nav.set("pan", std::move(pan));
    ASSERT_TRUE(f.app.run("view.navigate", std::move(nav)));
    f.frames(3);
    const std::size_t steps = f.s().undo().size();
    const kit::Rect before = f.box(0);
    // The box is a fifth of the image, about 800 points, so a width above 700 proves that the zoom
    // has taken effect.
    ASSERT_GT(before.width(), 700.0f) << "zoomed in";
    ASSERT_GT(before.min_x, views::detail::loupe_of(f.app).canvas->min_x) << "the whole box in view";
    const ImVec2 right{before.max_x, (before.min_y + before.max_y) / 2};
    // Twenty points inside the right edge: over the box, so that its handles are drawn.
    f.move(ImVec2(right.x - 20, right.y));
    ASSERT_TRUE(f.rect("regionHandle:0:3"));
    // The second point lies 100 past the left edge, so the right edge is pressed down to its
    // minimum distance. The callback looks at it before the release, when the refused size is
    // still on screen.
    f.drag_handle(0, 3, {ImVec2(right.x - 200, right.y), ImVec2(before.min_x - 100, right.y)}, [&] {
        const auto held = f.centre_of("regionHandle:0:3");
        ASSERT_TRUE(held);
        EXPECT_NEAR(held->x, before.min_x + kRegionMinSide, 0.5f)
            << "the drag took the box down to 12 points";
    });
    EXPECT_EQ(f.s().undo().size(), steps);
    // Exact, because a refused change must not write the rectangle at all, not even with a
    // rounding difference.
    expect_near(f.regions()[0].rect, kMiddle, 0.0, "refused");
    // The pointer ended outside the box, so it has to return before the handle is drawn again.
    f.move(ImVec2(right.x - 20, right.y));
    const auto handle = f.centre_of("regionHandle:0:3");
    ASSERT_TRUE(handle);
    EXPECT_NEAR(handle->x, right.x, 0.5f) << "the box is back where the catalog has it";

    // A drag still held when the active photo changes sends nothing for either photo.
    RegionFrames g({region(meta::RegionKind::face(), "Ann", kMiddle)});
    const std::size_t g_steps = g.s().undo().size();
    const kit::Rect b = g.box(0);
    // The next photo becomes active while the button is down, so the release arrives with another
    // photo on screen.
    g.drag_handle(0, 4, {ImVec2(b.max_x + 20, b.max_y + 20), ImVec2(b.max_x + 40, b.max_y + 40)},
                  [&] { ASSERT_TRUE(g.app.run("library.next", json::Value::object())); });
    // Without a real change of photo the two checks below would not test what they are for.
    EXPECT_NE(*g.s().active(), g.photo);
    EXPECT_EQ(g.s().undo().size(), g_steps);
    // Read through the id kept at construction, so this is the photo that was dragged on, not the
    // one now active.
    expect_near(g.regions()[0].rect, kMiddle, 0.0, "dragged photo");
}

}  // namespace
}  // namespace vm::ui::views::detail
