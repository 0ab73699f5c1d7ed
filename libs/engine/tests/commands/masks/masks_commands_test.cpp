// The masks area through Session::execute on photos made by hand: the frame's refusals, the shapes and
// their defaults, the mask edits with their selection rules and labels, spots, red eye, the model
// commands, and undo and redo of every change.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <catalog/json.hpp>
#include <develop/json.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>

#include "parse_json.hpp"
#include "segment/session_state.hpp"
#include "session/edit_state.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;
namespace sh = develop::shape;

// Fixture for the mask tests. It starts each test with a fresh session holding one selected photo,
// so mask ids and spot indices start over. Commands go in through run or text, and their effects
// are read back from the session itself, not from the answers alone.
class MaskCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        photo = add();
        s.select(Selection::single(photo));
    }
    // The photo enters as a system operation, with a path made from its id so that two photos
    // never share one. The check is an EXPECT because gtest's ASSERT macros need a function
    // returning void, and this one returns the id.
    PhotoId add() {
        PhotoId id = s.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.x", id.value)), "x",
                                      "jpeg", 3000, 2000, "2026-01-01T00:00:00");
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // The parameters are parsed from JSON text on each call, so a test can pass values of the
    // wrong type, such as a string for an id, just as a caller could.
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        return s.execute(name, parse(params));
    }
    // The result as text, or the error's text.
    std::string text(std::string_view name, std::string_view params = "{}") {
        // Success and refusal both come back as a string, so one comparison tells them apart and
        // also fixes the wording. Use run with ASSERT_TRUE where the answer does not matter.
        auto r = run(name, params);
        return r ? json::to_string(*r) : r.error().to_string();
    }
    // Returns a copy made at the time of the call, so it does not follow later commands and must
    // be fetched again after each one. The result is dereferenced unchecked, so the photo has to
    // be in the catalog.
    develop::DevelopSettings dev() const { return *s.develop_of(photo); }
    // The text of the whole photo record, not only its settings. Comparing two of them shows that
    // a refused command left the photo alone, or that an undo brought it back.
    std::string snapshot() const { return catalog::to_compact(*s.catalog().photo(photo)); }
    // The label of the newest undo step, or an empty string while there is none. A command that
    // adds no step therefore leaves the label of the one before.
    std::string label() const { return s.undo().empty() ? "" : s.undo().back().label; }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        // Ranging over a member of the returned copy keeps that whole copy alive for the loop. The
        // ids come out in list order, which is what the duplicate and move checks rely on.
        for (const auto& m : dev().masks) out.push_back(m.id);
        return out;
    }

    Session s;
    PhotoId photo;
};

TEST_F(MaskCommands, FrameRefusalsAndTheMaskId) {
    ASSERT_EQ(text("mask.add"), R"({"activeMask":1})");
    ASSERT_EQ(text("mask.add"), R"({"activeMask":2})");
    const std::string before = snapshot();
    // The counts are taken before the selection is cleared directly through EditState, so the loop
    // below also shows that changing the selection is not an undo step.
    const std::size_t steps = s.undo().size();
    EditState{s}.set_active_mask(std::nullopt);
    struct Case {
        std::string_view command, params, error;
    };
    // Masks 1 and 2 exist and none is selected. An id that is not an integer (a string, 1.0) or is
    // negative counts as not given, so the command falls back to the empty selection; the integer
    // 7 is looked up and not found. 4294967297 and 4294967298 are 2^32 + 1 and 2^32 + 2, so
    // cutting them to 32 bits would hit the two existing masks and the commands would go through.
    const Case cases[] = {
        {"mask.update", R"({"id":"3","shape":{"kind":"brush","strokes":[]}})",
         "invalid parameters for `mask.update`: no mask selected (give `id`)"},
        {"mask.invert", R"({"id":-1})", "invalid parameters for `mask.invert`: no mask selected (give `id`)"},
        {"mask.invert", R"({"id":1.0})",
         "invalid parameters for `mask.invert`: no mask selected (give `id`)"},
        {"mask.invert", R"({"id":7})", "invalid parameters for `mask.invert`: no mask 7"},
        // An id beyond 32 bits names no mask, not the mask of its low 32 bits.
        {"mask.invert", R"({"id":4294967297})", "invalid parameters for `mask.invert`: no mask 4294967297"},
        {"mask.delete", R"({"id":4294967298})", "invalid parameters for `mask.delete`: no mask 4294967298"},
        {"mask.addComponent", R"({"op":"union","id":1})",
         "invalid parameters for `mask.addComponent`: unknown variant `union`, expected one of `add`, "
         "`subtract`, "
         "`intersect`"},
        {"mask.add", R"({"kind":"Radial"})",
         "invalid parameters for `mask.add`: unknown mask kind `Radial` "
         "(brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt)"},
        {"mask.add", R"({"kind":"depthRange"})",
         "invalid parameters for `mask.add`: unknown mask kind `depthRange` "
         "(brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt)"},
        {"mask.update", R"({"id":1,"component":5,"shape":{"kind":"brush","strokes":[]}})",
         "invalid parameters for `mask.update`: no such component"},
        {"mask.brushStroke", R"({"points":"x"})",
         "invalid parameters for `mask.brushStroke`: missing points"},
        {"mask.adjust", R"({"id":1})", "invalid parameters for `mask.adjust`: missing values"},
        {"mask.rename", R"({"id":1,"name":3})", "invalid parameters for `mask.rename`: missing name"},
        {"mask.component", R"({"id":1,"action":"invert"})",
         "invalid parameters for `mask.component`: missing component"},
        {"mask.component", R"({"id":1,"component":0})",
         "invalid parameters for `mask.component`: missing action"},
        {"mask.component", R"({"id":1,"component":0,"action":"Invert"})",
         R"(invalid parameters for `mask.component`: unknown action "Invert" (invert|duplicate|delete|rename|op))"},
        {"mask.component", R"({"id":1,"component":0,"action":"a\"b\\c\n"})",
         R"(invalid parameters for `mask.component`: unknown action "a\"b\\c\n" (invert|duplicate|delete|rename|op))"},
        {"mask.component", R"({"id":1,"component":0,"action":"op"})",
         "invalid parameters for `mask.component`: missing op"},
        {"mask.component", R"({"id":1,"component":3,"action":"invert"})",
         "invalid parameters for `mask.component`: no such component"},
        {"mask.move", R"({"id":1,"to":0.5})",
         "invalid parameters for `mask.move`: give `to` (index) or `delta`"},
    };
    // The rows share one session, so each must leave the photo, the undo steps and the empty
    // selection as they were. A row that got through would upset the rows after it too.
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.command, c.params), c.error) << c.command << " " << c.params;
        EXPECT_EQ(snapshot(), before) << c.command;
        EXPECT_EQ(s.undo().size(), steps) << c.command;
        EXPECT_FALSE(s.active_mask()) << c.command;
    }
    // "mask.select" with such an id clears the selection instead of naming mask 1.
    EditState{s}.set_active_mask(2);
    EXPECT_EQ(text("mask.select", R"({"id":4294967297})"), "null");
    EXPECT_FALSE(s.active_mask());
    // Selecting does not check that the mask exists: 9 fits in 32 bits and is stored. It is the
    // next command without an id that fails, and its message names mask 9.
    EXPECT_EQ(text("mask.select", R"({"id":9})"), "null");
    EXPECT_EQ(text("mask.invert"), "invalid parameters for `mask.invert`: no mask 9");
    // Another active photo clears the selection.
    EXPECT_EQ(text("mask.select", R"({"id":1})"), "null");
    // Mask 1 is selected when the active photo changes. The expected message is "no mask selected"
    // and not "no mask 1", which tells a cleared selection from one that is kept and looked up in
    // the new photo.
    const PhotoId other = add();
    ASSERT_TRUE(run("library.select", fmt::format(R"({{"ids":[{}]}})", other.value)));
    EXPECT_EQ(text("mask.update", R"({"shape":{"kind":"brush","strokes":[]}})"),
              "invalid parameters for `mask.update`: no mask selected (give `id`)");
    // With no photo at all, adding a mask is refused as unavailable before its parameters matter,
    // while cancelling a model download still answers, as it needs no photo.
    s.select(Selection{});
    EXPECT_EQ(text("mask.add"), "command `mask.add` is not available right now: no photo selected");
    EXPECT_EQ(text("segment.model.cancel"), R"({"cancelled":false})");
}

TEST_F(MaskCommands, ShapesFromParametersWithTheirDefaults) {
    struct Case {
        std::string_view params, shape;
    };
    // A point that is too short or holds a non-number is replaced whole by its default: [0.2]
    // gives (0.5, 0.25), not (0.2, 0.25). Extra numbers are ignored, so [0.1,0.2,9] is (0.1, 0.2).
    // Colour samples that are not number triples are dropped. Numbers are not clamped here (rx
    // stays -4), and an invert of 1 is not a boolean, so it stays false.
    const Case cases[] = {
        {R"({})",
         R"({"center":{"x":0.5,"y":0.5},"rx":0.22,"ry":0.16,"angle":0.0,"feather":50.0,"invert":false,"kind":"radial"})"},
        {R"({"kind":"linear","start":[0.2]})",
         R"({"start":{"x":0.5,"y":0.25},"end":{"x":0.5,"y":0.6},"kind":"linear"})"},
        {R"({"kind":"linear","start":[0.2,"x"],"end":[0.1,0.2,9]})",
         R"({"start":{"x":0.5,"y":0.25},"end":{"x":0.1,"y":0.2},"kind":"linear"})"},
        {R"({"kind":"luminanceRange"})",
         R"({"lo":0.6,"hi":1.0,"lo_feather":0.1,"hi_feather":0.1,"kind":"luminanceRange"})"},
        {R"({"kind":"colorRange","samples":[[0.1,0.2,0.3],[1,2],"red"]})",
         R"({"samples":[[0.1,0.2,0.3]],"refine":50.0,"kind":"colorRange"})"},
        {R"({"kind":"brush"})", R"({"strokes":[],"kind":"brush"})"},
        {R"({"kind":"sky","rx":3})", R"({"kind":"sky"})"},
        {R"({"kind":"radial","rx":-4,"invert":1})",
         R"({"center":{"x":0.5,"y":0.5},"rx":-4.0,"ry":0.16,"angle":0.0,"feather":50.0,"invert":false,"kind":"radial"})"},
    };
    for (const auto& c : cases) {
        // Emptying the list first makes each row start from id 1 again. In the first round there
        // is no mask yet, and the command must succeed even then.
        ASSERT_TRUE(run("mask.deleteAll"));
        ASSERT_EQ(text("mask.add", c.params), R"({"activeMask":1})") << c.params;
        // The settings are kept in a local because m refers into them. Binding m to an element of
        // the temporary that dev returns would leave it dangling after the statement.
        const auto settings = dev();
        const auto& m = settings.masks.at(0);
        EXPECT_EQ(m.name, "Mask 1");
        ASSERT_EQ(m.components.size(), 1u);
        // The expected text is parsed and printed again, so both sides come from the same JSON
        // writer and neither spacing nor number spelling in the table matters.
        EXPECT_EQ(json::to_string(develop::to_json(dev())
                                      .find("masks")
                                      ->as_array()[0]
                                      .find("components")
                                      ->as_array()[0]
                                      .find("shape")
                                      ->as_object()),
                  json::to_string(parse(c.shape)))
            << c.params;
        EXPECT_EQ(label(), "Add Mask");
    }
    // A stored segmentation lets an AI shape be made without the model; a name is kept as given.
    const std::string seg = R"({"side":1,"data":"AwA="})";
    EXPECT_EQ(
        text("mask.add", fmt::format(R"({{"kind":"object","points":[[0.5,0.5]],"seg":{},"name":""}})", seg)),
        R"({"activeMask":2})");
    // An empty name counts as given, so it is not replaced by "Mask 2", the default that an absent
    // name would get.
    EXPECT_EQ(dev().masks.at(1).name, "");
    const auto o = std::get<sh::Object>(dev().masks.at(1).components.at(0).shape);
    EXPECT_EQ(o.hint.size(), 1u);
    EXPECT_TRUE(o.seg);
    // Mask ids: after deleting mask 1 of [1, 2], a new mask is 3 named "Mask 3".
    ASSERT_TRUE(run("mask.delete", R"({"id":1})"));
    EXPECT_EQ(text("mask.add"), R"({"activeMask":3})");
    EXPECT_EQ(dev().masks.back().name, "Mask 3");
}

TEST_F(MaskCommands, ComponentsStrokesAndUpdates) {
    ASSERT_TRUE(run("mask.add"));
    EXPECT_TRUE(run("mask.addComponent", R"({"kind":"linear","invert":true})"));
    // A null op is refused, although leaving it out is accepted and means Add, as the call before
    // shows. Just the first 52 characters are compared, which leaves the rest of the parser's
    // message free to change.
    EXPECT_EQ(text("mask.addComponent", R"({"op":null})").substr(0, 52),
              "invalid parameters for `mask.addComponent`: invalid ");
    ASSERT_TRUE(run("mask.addComponent", R"({"op":"subtract"})"));
    auto comps = dev().masks.at(0).components;
    // Three components: the radial one that came with the mask, the inverted linear one and the
    // subtracting one. The refused call added nothing. Without a kind a new component is a brush,
    // while a new mask starts as a radial shape.
    ASSERT_EQ(comps.size(), 3u);
    EXPECT_EQ(comps[1].op, develop::MaskOp::Add);
    EXPECT_TRUE(comps[1].invert);
    EXPECT_EQ(comps[2].op, develop::MaskOp::Subtract);
    EXPECT_TRUE(std::holds_alternative<sh::Brush>(comps[2].shape));
    EXPECT_EQ(label(), "Edit Mask");

    // Strokes go into the last brush component until it is named.
    ASSERT_EQ(text("mask.brushStroke", R"({"points":[[0.1,0.1],[0.2,"x"]],"erase":true})"),
              R"({"activeMask":1})");
    ASSERT_TRUE(run("mask.brushStroke", R"({"points":[[0.3,0.3]],"size":0.1})"));
    comps = dev().masks.at(0).components;
    ASSERT_EQ(comps.size(), 3u);
    // This refers into comps, so it must not be read after comps is assigned again further down.
    // The point [0.2,"x"] was dropped, which leaves the first stroke with one point.
    const auto& strokes = std::get<sh::Brush>(comps[2].shape).strokes;
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].points.size(), 1u);
    EXPECT_TRUE(strokes[0].erase);
    EXPECT_EQ(strokes[1].size, 0.1);
    EXPECT_EQ(label(), "Brush");
    // Component names are trimmed, unlike mask names. Naming the brush closes it to strokes that
    // give no component, so the next one starts a fourth component.
    ASSERT_TRUE(run("mask.component", R"({"component":2,"action":"rename","name":" Hair "})"));
    EXPECT_EQ(dev().masks.at(0).components.at(2).name, std::optional<std::string>("Hair"));
    // An empty point list is accepted and still makes a stroke; it is a value that is not a list
    // that gets refused as missing points.
    ASSERT_TRUE(run("mask.brushStroke", R"({"points":[]})"));
    EXPECT_EQ(dev().masks.at(0).components.size(), 4u);

    // An id that names no mask makes a mask with the next free id, which is selected.
    ASSERT_TRUE(run("mask.add"));
    // Masks 1 and 2 exist, so the new mask gets 3; the 99 asked for is not used as its id.
    EXPECT_EQ(text("mask.brushStroke", R"({"id":99,"points":[[0.1,0.1]]})"), R"({"activeMask":3})");
    EXPECT_EQ(s.active_mask(), std::optional<std::uint32_t>(3));
    EXPECT_EQ(dev().masks.back().name, "Mask 3");
    // With neither an id nor a selection a stroke also starts a new mask, instead of being refused
    // as the other mask edits are.
    EditState{s}.set_active_mask(std::nullopt);
    EXPECT_EQ(text("mask.brushStroke", R"({"points":[]})"), R"({"activeMask":4})");
    EXPECT_TRUE(std::get<sh::Brush>(dev().masks.back().components.at(0).shape).strokes.at(0).points.empty());

    // "mask.update" replaces the shape and keeps name, inversion and combination.
    ASSERT_TRUE(run("mask.update", R"({"id":1,"component":1,"shape":{"kind":"sky"}})"));
    comps = dev().masks.at(0).components;
    EXPECT_TRUE(std::holds_alternative<sh::Sky>(comps[1].shape));
    EXPECT_TRUE(comps[1].invert);
    // An update takes the shape as it is given and fills in no strokes, whereas adding a mask of
    // kind brush starts with an empty list. The shape to be replaced is left out of the message
    // because parsing fails first.
    EXPECT_EQ(text("mask.update", R"({"id":1,"shape":{"kind":"brush"}})"),
              "invalid parameters for `mask.update`: missing field `strokes`");
}

// A brush mask painted stroke by stroke: every history step holds the settings with all the strokes
// so far, and shares the strokes the step before held instead of copying them. Beside the steps of a
// photo whose exposure changes step by step (the settings, undo step and history entry each step
// takes), the strokes' steps hold a few times the strokes' own points (the strokes once, a pointer
// to each in every step that holds it, the texts of the last two steps kept for the journal);
// copying the strokes before into every step takes about a hundred times their points. Each step
// still reads back its own strokes.
TEST_F(MaskCommands, TheStepsOfABrushHistoryShareTheirStrokes) {
    constexpr std::size_t kSteps = 200, kPoints = 50;
    // All points of stroke i share the height 0.05 + 0.004 × i, which works as its number: stroke
    // 199 lies at 0.846. The check at the end of the test finds each stroke again by it. fmt
    // prints doubles so that they read back exactly, hence the exact comparison there.
    const auto stroke = [](std::size_t i) {
        std::string points;
        for (std::size_t k = 0; k < kPoints; ++k)
            points += fmt::format("{}[{},{}]", k == 0 ? "" : ",", 0.1 + 0.016 * static_cast<double>(k),
                                  0.05 + 0.004 * static_cast<double>(i));
        return fmt::format(R"({{"points":[{}]}})", points);
    };
    // The values run from 0 to 1.99 and each differs from the one before, so each call is a real
    // change that takes its own step.
    const auto exposure = [](std::size_t i) {
        return fmt::format(R"({{"control":"light.exposure","value":{}}})", 0.01 * static_cast<double>(i));
    };
    // The bytes in use after steps 1 … kSteps − 1 that are not in use before them.
    const auto held_by = [&](std::string_view command, const auto& params) {
        // glibc's uordblks counts the heap bytes still allocated. The difference is thus what the
        // steps keep, not what they allocate and free on the way.
        const std::size_t before = mallinfo2().uordblks;
        for (std::size_t i = 1; i < kSteps; ++i) EXPECT_TRUE(run(command, params(i))) << i;
        return mallinfo2().uordblks - before;
    };
    // Step 0 runs outside the measurement because it also creates the mask. That mask is then
    // selected, so the measured strokes, which give no id, all land in its one brush.
    ASSERT_TRUE(run("mask.brushStroke", stroke(0)));
    const std::size_t brushed = held_by("mask.brushStroke", stroke);
    // The exposure steps go to a second photo, so their history starts without strokes and the
    // first photo's history still ends with the brush steps that are read below.
    const PhotoId other = add();
    s.select(Selection::single(other));
    ASSERT_TRUE(run("develop.set", exposure(0)));
    const std::size_t exposed = held_by("develop.set", exposure);
    // The strokes hold 200 × 50 = 10,000 points in the end. Copying them into each step would
    // store 50 × (1 + 2 + … + 200) = 1,005,000, about 100 times as many, so a limit of 12 times
    // lies well away from both outcomes.
    const std::size_t points = kSteps * kPoints * sizeof(geom::Point);
    EXPECT_LT(brushed, exposed + 12 * points)
        << "strokes' steps " << brushed << " bytes, exposure steps " << exposed << ", the points " << points;

    const auto& history = s.catalog().photo(photo)->history;
    // The history may begin with entries older than the strokes, so the length has only a lower
    // bound and the loop counts from the end: k = 0 is the step of the first stroke and holds one
    // stroke, k = 199 holds 200.
    ASSERT_GE(history.size(), kSteps);
    for (std::size_t k = 0; k < kSteps; ++k) {
        const auto& step = *history[history.size() - kSteps + k].settings;
        const auto& strokes = std::get<sh::Brush>(step.masks.at(0).components.at(0).shape).strokes;
        ASSERT_EQ(strokes.size(), k + 1);
        EXPECT_EQ(strokes.back().points.back().y, 0.05 + 0.004 * static_cast<double>(k));
    }
}

TEST_F(MaskCommands, EditsTheirSelectionAndLabels) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("mask.add"));
    // An edit that names a mask by id does not select it: mask 1 is refined while the answer still
    // reports 3, the mask added last. The value 250 is clamped to 100, and -5 below to 0.
    EXPECT_EQ(text("mask.refine", R"({"id":1,"value":250})"), R"({"activeMask":3})");
    EXPECT_EQ(dev().masks[0].refine, 100.0);
    EXPECT_EQ(label(), "Refine Edges");
    ASSERT_TRUE(run("mask.refine", R"({"id":1,"value":-5})"));
    EXPECT_EQ(dev().masks[0].refine, 0.0);

    // Numbers out of range are clamped, each to its own limits: exposure 7 to 4, amount 300 to
    // 200, color_hue -20 to 0. Unknown keys are ignored, and values not given, such as contrast,
    // keep what they had.
    ASSERT_TRUE(
        run("mask.adjust", R"({"id":2,"values":{"exposure":7,"amount":300,"color_hue":-20,"other":1}})"));
    auto a = dev().masks[1].adjust;
    EXPECT_EQ(a.exposure, 4.0);
    EXPECT_EQ(a.amount, 200.0);
    EXPECT_EQ(a.color_hue, 0.0);
    EXPECT_EQ(a.contrast, 0.0);
    EXPECT_EQ(label(), "Mask Adjustment");
    const std::string before = snapshot();
    // A value of the wrong type is neither ignored like an unknown key nor clamped; it refuses the
    // whole call and leaves the photo as it was.
    EXPECT_EQ(text("mask.adjust", R"({"id":2,"values":{"exposure":"high"}})").substr(0, 51),
              "invalid parameters for `mask.adjust`: invalid type:");
    EXPECT_EQ(snapshot(), before);

    // Mask names are kept with their spaces, which is why the copy further down is called "  Sky
    // copy": the name, its trailing space, then " copy".
    ASSERT_TRUE(run("mask.rename", R"({"id":2,"name":"  Sky "})"));
    EXPECT_EQ(dev().masks[1].name, "  Sky ");
    // Without a value the command toggles, so the visible mask is hidden. With a value it sets, so
    // the second call leaves it hidden instead of showing it again.
    ASSERT_TRUE(run("mask.visible", R"({"id":2})"));
    EXPECT_FALSE(dev().masks[1].visible);
    EXPECT_EQ(label(), "Toggle Mask");
    ASSERT_TRUE(run("mask.visible", R"({"id":2,"visible":false})"));
    EXPECT_FALSE(dev().masks[1].visible);

    // Duplicate of mask 2 in [1, 2, 3]: the copy is 4, right after it, selected.
    EXPECT_EQ(text("mask.duplicate", R"({"id":2,"invert":true})"), R"({"activeMask":4})");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2, 4, 3}));
    EXPECT_EQ(dev().masks[2].name, "  Sky  copy");
    EXPECT_TRUE(dev().masks[2].invert);
    EXPECT_EQ(label(), "Duplicate and Invert Mask");
    ASSERT_TRUE(run("mask.duplicate", R"({"id":1})"));
    EXPECT_EQ(label(), "Duplicate Mask");
    ASSERT_TRUE(run("mask.deleteAll"));
    EXPECT_EQ(label(), "Delete All Masks");
    EXPECT_FALSE(s.active_mask());

    // Deleting the selected middle mask of [1, 2, 3] selects the last one.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("mask.add"));
    ASSERT_TRUE(run("mask.select", R"({"id":2})"));
    EXPECT_EQ(text("mask.delete"), R"({"activeMask":3})");
    // Each delete without an id takes the mask that the delete before left selected: 2, then 3,
    // then 1, until nothing is left to select.
    EXPECT_EQ(text("mask.delete"), R"({"activeMask":1})");
    EXPECT_EQ(text("mask.delete"), R"({"activeMask":null})");
    EXPECT_EQ(label(), "Delete Mask");

    // Components: delete of the only component removes the mask.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("mask.add"));
    ASSERT_TRUE(run("mask.select", R"({"id":1})"));
    ASSERT_TRUE(run("mask.component", R"({"id":2,"component":0,"action":"duplicate"})"));
    EXPECT_EQ(label(), "Duplicate Component");
    ASSERT_TRUE(run("mask.component", R"({"id":2,"component":1,"action":"op","op":"intersect"})"));
    EXPECT_EQ(dev().masks[1].components[1].op, develop::MaskOp::Intersect);
    EXPECT_EQ(label(), "Change Component Mode");
    // A name of nothing but spaces is trimmed to nothing and clears the component's name, rather
    // than storing an empty one.
    ASSERT_TRUE(run("mask.component", R"({"id":2,"component":1,"action":"rename","name":"  "})"));
    EXPECT_FALSE(dev().masks[1].components[1].name);
    // Mask 3 has one component, so the mask goes with it. Mask 1 was selected above, yet the
    // answer is 2, the last mask left.
    EXPECT_EQ(text("mask.component", R"({"id":3,"component":0,"action":"delete"})"), R"({"activeMask":2})");
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2}));
    // Mask 2 still has its duplicated component, so here the mask stays and the step is labelled
    // as a component's deletion.
    EXPECT_EQ(text("mask.component", R"({"id":2,"component":0,"action":"delete"})"), R"({"activeMask":2})");
    EXPECT_EQ(label(), "Delete Component");

    // Order.
    ASSERT_TRUE(run("mask.add"));
    const std::size_t steps = s.undo().size();
    // Mask 1 is already first, so this move changes nothing. It succeeds but must not add an undo
    // step, or the user would have to undo a change that cannot be seen.
    EXPECT_EQ(text("mask.move", R"({"id":1,"delta":-1})"), R"({"activeMask":3})");
    EXPECT_EQ(s.undo().size(), steps);
    // An index past the end means the last place. Below, `to` wins when both are given: with delta
    // 5 mask 1 would stay last, but it goes to index 1. The final delta, close to the lowest
    // 64-bit integer, stops at the front.
    ASSERT_TRUE(run("mask.move", R"({"id":1,"to":99})"));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{2, 3, 1}));
    EXPECT_EQ(label(), "Reorder Masks");
    ASSERT_TRUE(run("mask.move", R"({"id":1,"to":1,"delta":5})"));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{2, 1, 3}));
    ASSERT_TRUE(run("mask.move", R"({"id":3,"delta":-9223372036854775807})"));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{3, 2, 1}));
}

TEST_F(MaskCommands, SpotsAndRedEye) {
    // Sources are given, so no picture is needed.
    EXPECT_EQ(text("spot.add", R"({"points":[]})"), "invalid parameters for `spot.add`: missing points");
    // As with a component's op, a null mode is refused, while a missing one takes the default,
    // Remove.
    EXPECT_EQ(text("spot.add", R"({"mode":null,"points":[[0.5,0.5]]})").substr(0, 42),
              "invalid parameters for `spot.add`: invalid");
    // Entries that are not number pairs are dropped, so one of the three points is left. The size
    // 5 is clamped to 0.25.
    EXPECT_EQ(text("spot.add", R"({"points":[[0.5,0.5],"x",[1]],"size":5,"source":[0.1,0]})"),
              R"({"index":0})");
    auto spot = dev().spots.at(0);
    EXPECT_EQ(spot.points.size(), 1u);
    EXPECT_EQ(spot.size, 0.25);
    EXPECT_EQ(spot.mode, develop::SpotMode::Remove);
    EXPECT_EQ(label(), "Remove");
    for (int i = 1; i < 5; ++i)
        ASSERT_EQ(text("spot.add", R"({"mode":"heal","points":[[0.5,0.5]],"source":[0,0.1]})"),
                  fmt::format(R"({{"index":{}}})", i));
    EXPECT_EQ(s.selected_spot(), std::optional<std::uint32_t>(4));
    // A refused selection keeps the old one, while an explicit null clears it. The update that
    // follows then has no spot to work on.
    EXPECT_EQ(text("spot.select", R"({"index":7})"), "invalid parameters for `spot.select`: no such spot");
    EXPECT_EQ(s.selected_spot(), std::optional<std::uint32_t>(4));
    EXPECT_EQ(text("spot.select", R"({"index":null})"), R"({"activeSpot":null})");
    EXPECT_EQ(text("spot.update", R"({"size":0.1})"),
              "invalid parameters for `spot.update`: no spot selected (give `index`)");
    // Deleting spot 1 while 3 is selected leaves the former spot 3 (now 2) selected.
    ASSERT_TRUE(run("spot.select", R"({"index":3})"));
    ASSERT_EQ(text("spot.delete", R"({"index":1})"), "null");
    EXPECT_EQ(s.selected_spot(), std::optional<std::uint32_t>(2));
    EXPECT_EQ(label(), "Delete Spot");
    // Without an index the selected spot is deleted, and no other is selected in its place, unlike
    // with masks. Three spots are left.
    ASSERT_TRUE(run("spot.delete"));
    EXPECT_FALSE(s.selected_spot());
    ASSERT_TRUE(run("spot.select", R"({"index":0})"));
    // Spots are known by their index, so a deletion shifts those behind it. The selected spot 0
    // lies before the deleted one and keeps its index.
    ASSERT_TRUE(run("spot.delete", R"({"index":2})"));
    EXPECT_EQ(s.selected_spot(), std::optional<std::uint32_t>(0));
    // A spot without a source gets one from "moveSource".
    auto d = dev();
    // The spots were added with a source, so it is removed in a copy of the settings that is then
    // stored through the session.
    d.spots[0].source_offset.reset();
    ASSERT_TRUE(s.set_develop(photo, d, "x"));
    // The source is an offset from the spot: moveSource on a missing one starts from zero and
    // gives (0.1, 0), and moving the spot from 0.5 to 0.6 leaves that offset alone. The opacity -3
    // is clamped to 0.
    ASSERT_EQ(text("spot.update", R"({"moveSource":[0.1,0],"move":[0.1,0.1],"opacity":-3,"mode":"clone"})"),
              R"({"index":0})");
    spot = dev().spots.at(0);
    EXPECT_EQ(spot.source_offset, std::optional(geom::Point{0.1, 0.0}));
    EXPECT_EQ(spot.points.at(0), (geom::Point{0.6, 0.6}));
    EXPECT_EQ(spot.opacity, 0.0);
    EXPECT_EQ(spot.mode, develop::SpotMode::Clone);
    EXPECT_EQ(label(), "Edit Spot");

    // Red eye.
    EXPECT_EQ(text("redeye.add", R"({"center":[0.4]})"),
              "invalid parameters for `redeye.add`: missing center");
    EXPECT_EQ(text("redeye.add", R"({"center":[0.4,0.3]})"), R"({"index":0})");
    EXPECT_EQ(label(), "Red Eye");
    auto eye = dev().red_eye.at(0);
    EXPECT_EQ(eye.rx, 0.02);
    EXPECT_EQ(eye.ry, 0.015);
    EXPECT_EQ(eye.pupil_size, 50.0);
    EXPECT_EQ(eye.darken, 50.0);
    EXPECT_FALSE(eye.pet);
    EXPECT_EQ(text("redeye.catchlight", R"({"index":0})"),
              "invalid parameters for `redeye.catchlight`: catchlights are for pet eyes");
    // The radii are clamped to 0.0001 at the bottom and 0.5 at the top, so an eye never gets a
    // zero radius; darken 150 becomes 100.
    EXPECT_EQ(text("redeye.add", R"({"center":[0.6,0.3],"rx":0,"ry":2,"darken":150,"pet":true})"),
              R"({"index":1})");
    EXPECT_EQ(label(), "Pet Eye");
    eye = dev().red_eye.at(1);
    EXPECT_EQ(eye.rx, 0.0001);
    EXPECT_EQ(eye.ry, 0.5);
    EXPECT_EQ(eye.darken, 100.0);
    // With neither offset nor on, the command toggles: this eye has no catchlight, so it gets one
    // at the default place.
    ASSERT_EQ(text("redeye.catchlight", R"({"index":1})"), "null");
    EXPECT_EQ(dev().red_eye.at(1).catchlight, std::optional(geom::Point{-0.35, -0.35}));
    EXPECT_EQ(label(), "Catchlight");
    // Each coordinate of the offset is clamped to -1 … 1, so [2,-3] becomes (1, -1).
    ASSERT_TRUE(run("redeye.catchlight", R"({"index":1,"offset":[2,-3]})"));
    EXPECT_EQ(dev().red_eye.at(1).catchlight, std::optional(geom::Point{1.0, -1.0}));
    // The index 1.7 is cut to 1. Switching on a catchlight that is already there keeps its place
    // instead of putting it back to the default.
    ASSERT_TRUE(run("redeye.catchlight", R"({"index":1.7,"on":true})"));
    EXPECT_EQ(dev().red_eye.at(1).catchlight, std::optional(geom::Point{1.0, -1.0}));
    ASSERT_TRUE(run("redeye.catchlight", R"({"index":1,"on":false})"));
    EXPECT_FALSE(dev().red_eye.at(1).catchlight);
    // Toggled on again, the catchlight is back at the default place: switching it off forgot the
    // earlier (1, -1).
    ASSERT_TRUE(run("redeye.catchlight", R"({"index":1})"));
    EXPECT_EQ(dev().red_eye.at(1).catchlight, std::optional(geom::Point{-0.35, -0.35}));
    EXPECT_EQ(text("redeye.delete", R"({"index":2})"), "invalid parameters for `redeye.delete`: no such eye");
    EXPECT_EQ(text("redeye.delete", R"({})"),
              "invalid parameters for `redeye.delete`: missing number `index`");
    // Fractions are cut here too, so 1.9 deletes eye 1. Below, -2 is raised to 0 and deletes the
    // eye that is left, whereas an index past the end is refused.
    ASSERT_TRUE(run("redeye.delete", R"({"index":1.9})"));
    EXPECT_EQ(dev().red_eye.size(), 1u);
    EXPECT_EQ(label(), "Delete Red Eye");
    ASSERT_TRUE(run("redeye.delete", R"({"index":-2})"));
    EXPECT_TRUE(dev().red_eye.empty());
}

// Every change is one undo step: undo gives back the settings text from before, redo the text after.
TEST_F(MaskCommands, UndoThenRedoOfEveryChange) {
    // The order matters, as each row works on what the rows before left. No mask row gives an id,
    // so the selection has to survive the undo and redo of each row. The duplicate stands second
    // and is selected, which makes the move to 0 a real change; a move that changes nothing adds
    // no step, and undo would then take back the row before.
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"mask.add", R"({"kind":"linear"})"},
        {"mask.addComponent", R"({"kind":"radial","op":"intersect"})"},
        {"mask.brushStroke", R"({"points":[[0.1,0.2]]})"},
        {"mask.update", R"({"component":1,"shape":{"kind":"subject"}})"},
        {"mask.refine", R"({"value":30})"},
        {"mask.adjust", R"({"values":{"exposure":1}})"},
        {"mask.rename", R"({"name":"A"})"},
        {"mask.invert", "{}"},
        {"mask.visible", "{}"},
        {"mask.duplicate", "{}"},
        {"mask.component", R"({"component":0,"action":"invert"})"},
        {"mask.move", R"({"to":0})"},
        {"mask.delete", "{}"},
        {"spot.add", R"({"points":[[0.5,0.5]],"source":[0.1,0.1]})"},
        {"spot.update", R"({"size":0.05})"},
        {"spot.delete", "{}"},
        {"redeye.add", R"({"center":[0.5,0.5],"pet":true})"},
        {"redeye.catchlight", R"({"index":0})"},
        {"redeye.delete", R"({"index":0})"},
        {"mask.deleteAll", "{}"},
    };
    for (const auto& [command, params] : steps) {
        const std::string before = snapshot();
        const auto r = run(command, params);
        // The streamed text is evaluated only when the assertion fails, so asking for the error is
        // not a problem on success.
        ASSERT_TRUE(r) << command << ": " << r.error().to_string();
        const std::string after = snapshot();
        ASSERT_TRUE(s.undo_step()) << command;
        EXPECT_EQ(snapshot(), before) << command;
        // The redo is also what sets the stage for the next row; without it the row's change would
        // be missing there.
        ASSERT_TRUE(s.redo_step()) << command;
        EXPECT_EQ(snapshot(), after) << command;
    }
}

TEST_F(MaskCommands, ModelCommandsAnswerWithoutThePhotoAndStayOutOfTheJournal) {
    s.select(Selection{});
    auto status = run("segment.model.status");
    ASSERT_TRUE(status);
    // The raw strings use the delimiter x because the licence name is followed by a bracket and a
    // quote, which would end a plain raw string early.
    EXPECT_EQ(
        json::to_string(*status),
        R"x({"analyzing":false,"available":true,"busy":false,"dir":null,"download":{"done":0,"error":null,)x"
        R"x("file":"","finished":false,"running":false,"total":0},"installed":false,"license":"SAM License )x"
        R"x((Meta)","licenseUrl":"https://github.com/facebookresearch/sam3/blob/main/LICENSE","loaded":false,)x"
        R"x("mirrors":0,"remote":null,"sizeBytes":3439938512})x");
    const std::string consent =
        "invalid parameters for `segment.model.download`: the SAM 3 model is a 3.4 GB download under Meta's "
        "SAM "
        "License (Meta) (https://github.com/facebookresearch/sam3/blob/main/LICENSE): pass `acknowledged: "
        "true` "
        "once the user has agreed to download it";
    // Consent has to be the boolean true: the string "yes" is answered just like no parameter at
    // all. It is asked for first, before the missing folder is reported.
    EXPECT_EQ(text("segment.model.download", R"({"acknowledged":"yes"})"), consent);
    EXPECT_EQ(text("segment.model.download"), consent);
    EXPECT_EQ(text("segment.model.download", R"({"acknowledged":true})"),
              "no folder is set for the SAM 3 model");
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("vm-sam3-{}", ::getpid());
    std::filesystem::create_directories(dir);
    segment::segmenter(s).dir = dir;
    EXPECT_EQ(
        text("segment.model.download", R"({"acknowledged":true})"),
        "no download location is configured for the SAM 3 model in this build (set VELMORA_SAM3_MIRRORS, or "
        "put the files in the model folder yourself; see docs/ai-masks.md)");
    // One byte per file is enough, so the model counts as installed by its files being there, not
    // by their contents. Each stream is a temporary that closes at the end of its statement, so
    // the files are written before the command looks. No download location is set even now, so the
    // installed check comes before that one.
    for (const char* f : {"model.safetensors", "vocab.json", "merges.txt"}) std::ofstream(dir / f) << "x";
    EXPECT_EQ(text("segment.model.download", R"({"acknowledged":true})"),
              R"({"downloading":false,"installed":true,"started":false})");
    EXPECT_EQ(text("segment.model.cancel"), R"({"cancelled":false})");
    std::filesystem::remove_all(dir);
    // Only the journalled commands reach the command journal.
    s.select(Selection::single(photo));
    ASSERT_TRUE(run("mask.add"));
    // The folder was removed above but is still set in the session, so the model counts as missing
    // again and the message names the folder to fill.
    EXPECT_EQ(text("segment.prepare"),
              fmt::format(
                  "The SAM 3 model is not installed. Download it (about 3.4 GB, SAM License (Meta)) when "
                  "Kestrane Ruzidav offers it, with `segment.model.download {{\"acknowledged\": true}}`, or "
                  "put model.safetensors, vocab.json and merges.txt in {}.",
                  dir.string()));
    std::vector<std::string> journal;
    for (const auto& e : s.command_journal()) journal.push_back(e.command);
    // Neither the model commands nor the refused segment.prepare is recorded, and nor is the photo
    // that the fixture added as a system operation.
    EXPECT_EQ(journal, (std::vector<std::string>{"mask.add"}));
}

TEST(SegmentRemote, EndpointsOtherThanNumericLoopbackAreRefused) {
    // No value means the endpoint is accepted, which holds for the whole 127.x.x.x range and for
    // ::1. An address that parses but lies elsewhere gets the loopback message. Text that is not
    // an IP with a port gets the other one: a host name, even localhost, a missing port, or 70000,
    // which is above the highest port, 65535.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"127.0.0.1:7000", std::nullopt},
        {"127.8.9.10:1", std::nullopt},
        {"[::1]:7000", std::nullopt},
        {"10.0.0.2:7000", "SAM endpoint must be loopback; use an SSH tunnel for remote access"},
        {"[2001:db8::1]:80", "SAM endpoint must be loopback; use an SSH tunnel for remote access"},
        {"localhost:7000", "SAM endpoint must be an IP:port: localhost:7000"},
        {"127.0.0.1", "SAM endpoint must be an IP:port: 127.0.0.1"},
        {"127.0.0.1:x", "SAM endpoint must be an IP:port: 127.0.0.1:x"},
        {"127.0.0.1:70000", "SAM endpoint must be an IP:port: 127.0.0.1:70000"},
    };
    for (const auto& [endpoint, refusal] : cases)
        EXPECT_EQ(segment::remote::check_endpoint(endpoint), refusal) << endpoint;
}

}  // namespace
}  // namespace vm::engine
