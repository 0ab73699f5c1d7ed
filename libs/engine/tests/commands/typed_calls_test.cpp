// The typed calls of in-process callers against the JSON commands they stand for: for every converted
// command and a drag's bracket around them, both roads leave the same replies and refusals, undo steps,
// command journal, photo and selections.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <cmath>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/commands/organise/keywords.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/commands/organise/organise.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <json/schema.hpp>
#include <limits>
#include <string>
#include <vector>

#include "parse_json.hpp"
#include "typed_roads.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;
namespace dev = vm::develop;
namespace masks = cmd::masks;
namespace develop = cmd::develop;
namespace library = cmd::library;
namespace keywords = cmd::keywords;
namespace manage = cmd::manage;
namespace organise = cmd::organise;

// Stands on the typed side wherever the hand-written JSON has null, since JSON has no way to write
// a number that is not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using typed_roads::Step;

// The state a case starts from, on a 3000 × 2000 photo that is active unless the case clears it (three
// photos taken a day apart for the selection's cases).
enum class Start { Plain, MasksAndSpot, NothingActive, ThreePhotos };

// One scenario, run once on each road. Its steps share a session and build on one another, so
// their order is part of the case.
struct Case {
    // Printed when a comparison fails, so it should tell the cases apart.
    std::string_view what;
    Start start;
    // A step holds a command's name, its JSON parameters and the matching typed call; a run uses
    // one side or the other for the whole case.
    std::vector<Step> steps;
    // The undo steps the case adds, one label a line.
    std::string_view added;
};

// Builds the starting state and returns the photo ids. The cases write photos as 1, 2 and 3 in
// their JSON, which relies on a new session handing out ids in that order.
std::vector<PhotoId> prepared(Session& s, Start start) {
    std::vector<PhotoId> ids;
    for (int day = 1; day <= (start == Start::ThreePhotos ? 3 : 1); ++day) {
        const PhotoId id = s.new_photo_id();
        // The day goes into both the path and the time: the second photo is /p/2.jpg at
        // 2026-01-02T00:00:00. The format puts a fixed 0 before the day, so it suits single digits
        // only.
        auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.jpg", day)), "x", "jpeg",
                                      3000, 2000, fmt::format("2026-01-0{}T00:00:00", day));
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        ids.push_back(id);
    }
    // Only the first photo is selected and active, even when three were added, so a case on "the
    // selection" begins with one photo.
    s.select(Selection::single(ids.front()));
    if (start == Start::MasksAndSpot) {
        // Mask 1 a linear gradient, mask 2 a brush (selected), spot 0 with a source.
        EXPECT_TRUE(s.execute("mask.add", parse(R"({"kind":"linear"})")));
        // No mask has id 99, so the stroke starts a new mask instead of adding to the gradient.
        // That leaves the brush as the selected mask, which steps without an id then use.
        EXPECT_TRUE(s.execute("mask.brushStroke", parse(R"({"id":99,"points":[[0.5,0.5]]})")));
        EXPECT_TRUE(s.execute("spot.add", parse(R"({"points":[[0.3,0.3]],"source":[0.1,0.0]})")));
    }
    // Done last, because the setup commands above need an active photo. The photo stays in the
    // catalog.
    if (start == Start::NothingActive) s.select(Selection{});
    return ids;
}

// What a road leaves, part by part: the replies, the undo steps, the command journal, the selection with
// the selected mask and spot and the interaction, the photos as the catalog holds them, the albums, and
// the label names with the user's sets of them.
struct Outcome {
    // Every part is plain text, so a failed comparison prints the two versions and shows what
    // differs. Splitting them tells at once whether the reply, the history or the photo went a
    // different way.
    std::string replies;
    // The labels of the steps added after the setup, in the one-a-line form that Case::added uses.
    std::string undo;
    std::string journal;
    // State that the photo's record does not show, such as the selected mask or a bracket left
    // open.
    std::string marks;
    std::string photo;
    std::string albums;
    std::string labels;
};

// Reads the session after the steps have run; the replies are passed in because the session is not
// asked for them. Undo starts at setup_steps so that it can be held against a case's list. The
// journal is taken from its beginning, which is fine because the setup is the same on both roads.
Outcome outcome(const Session& s, const std::vector<PhotoId>& ids, std::size_t setup_steps,
                std::string replies) {
    Outcome out;
    out.replies = std::move(replies);
    out.undo = typed_roads::undo_since(s, setup_steps);
    out.journal = typed_roads::journal_since(s, 0);
    // -1 means none, which keeps "no spot selected" apart from spot 0.
    out.marks = fmt::format("mask {} spot {} interaction {} active {} selected",
                            s.active_mask() ? int(*s.active_mask()) : -1,
                            s.selected_spot() ? int(*s.selected_spot()) : -1, s.interaction().has_value(),
                            s.selection().active ? std::int64_t(s.selection().active->value) : -1);
    // The ids are written in the order the selection holds them, so a different order shows up as
    // a difference even when the same photos are selected.
    for (const PhotoId id : s.selection().ids) out.marks += fmt::format(" {}", id.value);
    for (const PhotoId id : ids) out.photo += catalog::to_compact(*s.catalog().photo(id)) + "\n";
    out.albums = catalog::to_compact(s.catalog().albums);
    // Each label gets a line, "-" when it has no name of its own. A name given to the wrong label
    // therefore shifts no lines and is seen at its place.
    for (const catalog::ColorLabel label : catalog::kAllLabels)
        out.labels += s.catalog().custom_label_name(label).value_or("-") + "\n";
    for (const LabelSet& set : s.prefs().label_sets) out.labels += "set " + set.name + "\n";
    return out;
}

// The first pair is one end of the gradient and the second pair the other, in the order the shape
// takes them.
dev::MaskShape linear(double x0, double y0, double x1, double y1) {
    return dev::shape::Linear{{x0, y0}, {x1, y1}};
}

// The helpers below each tie a command's JSON to the typed call meant to be the same request. The
// steps run after this function has returned, so their callables hold copies of what they need; a
// reference to a local would dangle.
std::vector<Case> cases() {
    // The label goes into the JSON and into the typed call from one argument, so the two cannot
    // drift apart.
    const auto begin = [](std::string label) {
        json::Value p = json::Value::object();
        p.set("label", label);
        return Step{"develop.beginInteraction", std::move(p),
                    [label](Session& s) { return develop::begin_interaction(s, {label}); }};
    };
    // Takes no parameters, so one step is copied into each case that closes a bracket.
    const Step end{"develop.endInteraction", json::Value::object(),
                   [](Session& s) { return develop::end_interaction(s, develop::InteractionEnd{}); }};
    // The JSON is made from the same shape that the typed call gets. Without an id the key is left
    // out entirely, which means the selected mask. In the first case two updates inside one
    // bracket add a single "Edit Mask" step; that merging is what a drag relies on.
    const auto update = [](std::optional<std::uint64_t> id, std::uint64_t component, dev::MaskShape shape) {
        json::Value p = json::Value::object();
        if (id) p.set("id", *id);
        p.set("component", component);
        p.set("shape", json::to_value(shape));
        return Step{"mask.update", std::move(p), [=](Session& s) {
                        return masks::update(s, masks::ShapeUpdate{id, component, shape});
                    }};
    };
    // Here the JSON is written by hand, and the typed call leaves out fields that have their
    // default value. A stroke without an id goes to the selected mask, and one with an unused id,
    // such as 42, starts a new mask.
    const auto stroke = [](std::string_view json, masks::Stroke call) {
        return Step{"mask.brushStroke", parse(json),
                    [call](Session& s) { return masks::brush_stroke(s, call); }};
    };
    // Without an index the edit goes to the selected spot. The bracketed move and source move add
    // one step together, the later edit adds another, and index 5 adds none because there is no
    // such spot.
    const auto spot = [](std::string_view json, masks::SpotEdit call) {
        return Step{"spot.update", parse(json), [call](Session& s) { return masks::spot_update(s, call); }};
    };
    // The JSON gives the handle as a number and the typed call as an enumerator: in the cases 0
    // goes with TopLeft, 2 with BottomRight and 8 with Move. A new case must pair them the same
    // way, or the two roads would be asked for different drags.
    const auto drag = [](std::string_view json, develop::CropDrag call) {
        return Step{"crop.drag", parse(json), [call](Session& s) { return develop::crop_drag(s, call); }};
    };
    // Takes the bare angle and wraps it for the typed call. In the crop case three angles are
    // tried and two "Straighten" steps are expected.
    const auto straighten = [](std::string_view json, double angle) {
        return Step{"crop.straighten", parse(json),
                    [angle](Session& s) { return develop::crop_straighten(s, develop::Straighten{angle}); }};
    };
    // Points are held to 0..1 and one with a number that is not finite is dropped. In the red
    // curve (-1, 0.5) becomes (0, 0.5), (null, 0.2) goes, and (0.5, 2) becomes (0.5, 1). The
    // unknown channel "alpha" adds no step.
    const auto curve = [](std::string_view json, develop::CurvePoints call) {
        return Step{"develop.curve", parse(json), [call](Session& s) { return develop::curve(s, call); }};
    };
    // The typed call takes a list of key and value pairs and may name a key twice. One case gives
    // contrast as 5 and then 10 while its JSON says 10, so the later pair has to win. The bracket
    // adds one "Exposure" step, and three of the five adjustments after it add one each.
    const auto adjust = [](std::string_view json, masks::MaskAdjust call) {
        return Step{"mask.adjust", parse(json), [call](Session& s) { return masks::adjust(s, call); }};
    };
    // The value is held to 0..100, so 250 ends as 100. Null means no refinement, which is an edit
    // of its own: the three calls add three steps.
    const auto refine = [](std::string_view json, masks::MaskRefine call) {
        return Step{"mask.refine", parse(json), [call](Session& s) { return masks::refine(s, call); }};
    };
    // The order of the edits matters: duplicating component 0 creates component 1, which the
    // change of mode then needs. Eight edits add six steps, because a mode change without a mode
    // and an edit of component 7 are refused.
    const auto component = [](std::string_view json, masks::ComponentEdit call) {
        return Step{"mask.component", parse(json), [call](Session& s) { return masks::component(s, call); }};
    };
    using geom::CropHandle;
    // Selecting adds no undo step, which is why that case expects an empty list. Its bracket is
    // opened and never closed by a step, so the interaction flag in the outcome shows whether
    // selecting closed it on both roads.
    const auto select = [](std::string_view json, library::Select call) {
        return Step{"library.select", parse(json), [call](Session& s) { return library::select(s, call); }};
    };
    // No ids means the selected photos, while an empty list means no photos at all. The typed call
    // keeps the two apart as nullopt and an empty vector. Of five ratings three add a step; six
    // stars are refused and the empty list changes nothing.
    const auto rate = [](std::string_view json, library::Rate call) {
        return Step{"photo.rate", parse(json), [call](Session& s) { return library::rate(s, call); }};
    };
    // Takes a ready value instead of text, so that a name with invalid bytes can be passed. The
    // typed call returns the new album's id and not a JSON reply, so the id is wrapped as {"id":
    // n} to compare with the command's answer. An error is passed on unchanged.
    const auto album = [](json::Value params, library::AlbumCreate call) {
        return Step{"album.create", std::move(params), [call](Session& s) -> CommandResult {
                        auto made = library::create_album(s, call);
                        if (!made) return base::unexpected(std::move(made.error()));
                        json::Value reply = json::Value::object();
                        reply.set("id", made->value);
                        return reply;
                    }};
    };
    // Runs the JSON command on both roads. It serves steps that only prepare the ground, such as
    // adding keywords for a rename, so a difference in the outcome still comes from the typed
    // steps around it. The views are captured as they are, so pass string literals, which outlive
    // the list.
    const auto json_only = [](std::string_view name, std::string_view json) {
        return Step{name, parse(json), [name, json](Session& s) { return s.execute(name, parse(json)); }};
    };
    // The name is kept as given, spaces included, unlike a new album's name, which is trimmed. An
    // id that is not there adds no step.
    const auto rename_album = [](std::string_view json, library::AlbumRename call) {
        return Step{"album.rename", parse(json),
                    [call](Session& s) { return library::rename_album(s, call); }};
    };
    // Children follow their parent: renaming "Travel" to "Trips" takes "Travel|Italy" along, and
    // "Trips" is already there on the third photo, so the rename also has to join the two.
    const auto rename_keyword = [](std::string_view json, keywords::KeywordRename call) {
        return Step{"keyword.rename", parse(json),
                    [call](Session& s) { return keywords::rename_keyword(s, call); }};
    };
    // Several keywords go into one. An empty list of sources adds no step, so of the two merges
    // one shows up in the undo list.
    const auto merge_keywords = [](std::string_view json, keywords::KeywordMerge call) {
        return Step{"keyword.merge", parse(json),
                    [call](Session& s) { return keywords::merge_keywords(s, call); }};
    };
    // The gap is in seconds, and the photos are a day, or 86400, apart. With 90000 neighbouring
    // photos belong together. The preview changes nothing, the call on photos 2 and 3 adds the one
    // "Auto-Stack" step, and the later calls find nothing left to stack.
    const auto auto_stack = [](std::string_view json, organise::AutoStack call) {
        return Step{"stack.auto", parse(json), [call](Session& s) { return organise::auto_stack(s, call); }};
    };
    // Covers a shift in seconds, a shift in hours that may be a fraction, and a fixed time. Six
    // calls add five steps: a shift of zero still counts as an edit, while "soon" is not a date
    // and is refused.
    const auto capture_time = [](std::string_view json, manage::CaptureTimeEdit call) {
        return Step{"photo.setCaptureTime", parse(json),
                    [call](Session& s) { return manage::set_capture_time(s, call); }};
    };
    // Null and "" are different requests, written as nullopt and an empty string in the typed
    // call. The pairs stand in the same order as the keys in the JSON.
    const auto label_names = [](json::Value params, manage::LabelNamesEdit call) {
        return Step{"label.setNames", std::move(params),
                    [call](Session& s) { return manage::set_label_names(s, call); }};
    };
    // Saving a set adds no undo step, so its effect is seen in the label part of the outcome,
    // where the sets are listed by name. "review" is refused as the name of a built-in set
    // although it is written in lower case.
    const auto save_set = [](std::string_view json, std::string name) {
        return Step{"label.saveSet", parse(json),
                    [name](Session& s) { return manage::save_label_set(s, {name}); }};
    };
    // The files behind these photos do not exist, so no rename adds an undo step. The case
    // compares how the two roads report that.
    const auto rename_photos = [](json::Value params, manage::PhotoRename call) {
        return Step{"photo.rename", std::move(params),
                    [call](Session& s) { return manage::rename_photos(s, call); }};
    };
    // Photo 2 is listed twice but must be deleted once. The next call gives no ids and takes the
    // selection, so two steps are expected in all.
    const auto delete_photos = [](std::string_view json, library::PhotoDelete call) {
        return Step{"photo.delete", parse(json),
                    [call](Session& s) { return library::delete_photos(s, call); }};
    };
    // The disk flag says whether the path is a whole disk or a folder. Of the three removals only
    // "/p" adds a step, as that is where the photos come from.
    const auto remove_folder = [](std::string_view json, library::FolderRemoval call) {
        return Step{"library.removeFolder", parse(json),
                    [call](Session& s) { return library::remove_folder(s, call); }};
    };
    using library::SelectMode;
    // The first three match the ids that prepared() hands out. It adds at most three photos, so 9
    // is never in the catalog.
    const PhotoId p1{1}, p2{2}, p3{3}, missing{9};
    using masks::ComponentAction;
    // The byte 0xff cannot occur in UTF-8, so this text has to be refused wherever a name or a
    // label is taken.
    std::string bad_text = "Edit \xff";
    // One detail pass, repeated six times in a case to go beyond the number that the JSON form of
    // an object selection keeps. Both roads must then end with the same shape.
    const dev::SegMask detail{2, "AAAA", std::array<double, 4>{0.0, 0.0, 1.0, 1.0}};
    // The value is filled in directly, because the invalid byte would first have to get through
    // the parser if it were written as JSON text.
    json::Value bad_label = json::Value::object();
    bad_label.set("label", bad_text);
    json::Value bad_name = json::Value::object();
    bad_name.set("name", bad_text);
    // Each case gives its name, its starting state, its steps and the undo labels it should add.
    // Refused steps are mixed with accepted ones on purpose: a refusal appears among the replies
    // but adds no label. When adding a step, write down its label too, even if both roads agree. A
    // default that the typed call leaves out, such as "erase":false, is spelled out in the JSON.
    return {
        {"a mask drag in its bracket",
         Start::MasksAndSpot,
         {begin("Edit Mask"), update(1, 0, linear(0.1, 0.2, 0.3, 0.4)),
          update(1, 0, linear(0.15, 0.2, 0.3, 0.45)), end},
         "Edit Mask\n"},
        {"mask.update: the selected mask, a missing component, an unknown mask, a number that is not finite",
         Start::MasksAndSpot,
         {update(std::nullopt, 0, linear(0.2, 0.2, 0.6, 0.6)), update(1, 3, linear(0, 0, 1, 1)),
          update(7, 0, linear(0, 0, 1, 1)), update(1, 0, linear(kNaN, 0.2, 0.3, 0.4))},
         "Edit Mask\n"},
        {"mask.update: no mask selected", Start::Plain, {update(std::nullopt, 0, linear(0, 0, 1, 1))}, ""},
        {"mask.update: an object selection with more detail passes than its form keeps",
         Start::MasksAndSpot,
         {update(
             1, 0,
             dev::shape::Object{{{0.5, 0.5}}, {}, std::nullopt, std::vector<dev::SegMask>(6, detail), 0.25})},
         "Edit Mask\n"},
        {"nothing active: each command refused as unavailable",
         Start::NothingActive,
         {begin("Edit Mask"), update(1, 0, linear(0, 0, 1, 1)),
          stroke(R"({"points":[[0.1,0.1]],"erase":false,"autoMask":false})", {.points = {{0.1, 0.1}}}),
          spot(R"({"size":0.05})", {.size = 0.05}),
          drag(R"({"handle":8,"from":[0.5,0.5],"to":[0.6,0.6]})",
               {CropHandle::Move, {0.5, 0.5}, {0.6, 0.6}, std::nullopt}),
          straighten(R"({"angle":3.0})", 3.0), curve(R"({"channel":"master","points":[]})", {}), end},
         ""},
        {"brush strokes: into the selected mask, into a new one, defaults for numbers that are not finite",
         Start::MasksAndSpot,
         {stroke(
              R"({"points":[[0.1,0.2],[0.3,0.4]],"size":0.05,"feather":20.0,"flow":80.0,"erase":false,"autoMask":true})",
              {.points = {{0.1, 0.2}, {0.3, 0.4}},
               .size = 0.05,
               .feather = 20.0,
               .flow = 80.0,
               .auto_mask = true}),
          stroke(
              R"({"id":42,"points":[[0.5,0.5],[null,0.5]],"size":null,"density":30.0,"erase":true,"autoMask":false})",
              {.id = 42, .points = {{0.5, 0.5}, {kNaN, 0.5}}, .size = kNaN, .density = 30.0, .erase = true}),
          stroke(R"({"points":[],"erase":false,"autoMask":false})", {})},
         "Brush\nBrush\nBrush\n"},
        {"a spot drag: the spot, its source, its size clamped, its mode; a spot not there",
         Start::MasksAndSpot,
         {begin("Edit Spot"),
          spot(R"({"index":0,"move":[0.01,-0.02]})", {.index = 0, .move = geom::Point{0.01, -0.02}}),
          spot(R"({"index":0,"moveSource":[0.05,0.05]})",
               {.index = 0, .move_source = geom::Point{0.05, 0.05}}),
          end,
          spot(R"({"source":[0.2,null],"size":9.0,"feather":-4.0,"opacity":null,"mode":"clone"})",
               {.source = geom::Point{0.2, kNaN},
                .size = 9.0,
                .feather = -4.0,
                .opacity = kNaN,
                .mode = dev::SpotMode::Clone}),
          spot(R"({"index":5,"size":0.01})", {.index = 5, .size = 0.01})},
         "Edit Spot\nEdit Spot\n"},
        {"spot.update with no spot selected", Start::Plain, {spot(R"({"size":0.05})", {.size = 0.05})}, ""},
        {"a crop drag in its bracket, a rotation, the refusals of points that are not finite",
         Start::Plain,
         {begin("Crop"),
          drag(R"({"handle":0,"from":[0.0,0.0],"to":[0.2,0.1],"start":[0.0,0.0,1.0,1.0]})",
               {CropHandle::TopLeft, {0, 0}, {0.2, 0.1}, geom::Rect{0, 0, 1, 1}}),
          drag(R"({"handle":8,"from":[0.5,0.5],"to":[0.55,0.6]})",
               {CropHandle::Move, {0.5, 0.5}, {0.55, 0.6}, std::nullopt}),
          end, straighten(R"({"angle":12.5})", 12.5), straighten(R"({"angle":80.0})", 80.0),
          straighten(R"({"angle":null})", kNaN),
          drag(R"({"handle":2,"from":[null,0.5],"to":[0.5,0.5]})",
               {CropHandle::BottomRight, {kNaN, 0.5}, {0.5, 0.5}, std::nullopt}),
          drag(R"({"handle":2,"from":[1.0,1.0],"to":[0.5,0.5],"start":[0.0,0.0,null,1.0]})",
               {CropHandle::BottomRight, {1, 1}, {0.5, 0.5}, geom::Rect{0, 0, kNaN, 1}})},
         "Crop\nStraighten\nStraighten\n"},
        {"curve points: held to 0..1, one that is not finite left out, an unknown channel",
         Start::Plain,
         {begin("Tone Curve"),
          curve(R"({"channel":"master","points":[[0.0,0.0],[0.4,0.55],[1.0,1.0]]})",
                {"master", {{0, 0}, {0.4, 0.55}, {1, 1}}}),
          curve(R"({"channel":"red","points":[[-1.0,0.5],[null,0.2],[0.5,2.0]]})",
                {"red", {{-1, 0.5}, {kNaN, 0.2}, {0.5, 2}}}),
          end, curve(R"({"channel":"alpha","points":[[0.0,0.0]]})", {"alpha", {{0, 0}}})},
         "Tone Curve\n"},
        {"mask adjustments in a slider's bracket: held to their ranges; a key that names none and a number "
         "that "
         "is not finite read from the form",
         Start::MasksAndSpot,
         {begin("Exposure"), adjust(R"({"values":{"exposure":1.5}})", {std::nullopt, {{"exposure", 1.5}}}),
          adjust(R"({"values":{"exposure":2.5}})", {std::nullopt, {{"exposure", 2.5}}}), end,
          adjust(R"({"id":1,"values":{"exposure":9.0,"color_hue":400.0,"amount":-3.0}})",
                 {1, {{"exposure", 9.0}, {"color_hue", 400.0}, {"amount", -3.0}}}),
          adjust(R"({"id":1,"values":{"contrast":10.0}})", {1, {{"contrast", 5.0}, {"contrast", 10.0}}}),
          adjust(R"({"id":1,"values":{"no_such":1.0}})", {1, {{"no_such", 1.0}}}),
          adjust(R"({"id":1,"values":{"clarity":null}})", {1, {{"clarity", kNaN}}}),
          adjust(R"({"id":9,"values":{"exposure":1.0}})", {9, {{"exposure", 1.0}}})},
         "Exposure\nMask Adjustment\nMask Adjustment\nMask Adjustment\n"},
        {"edge refinement held to 0..100, none for a number that is not finite",
         Start::MasksAndSpot,
         {refine(R"({"value":40.0})", {std::nullopt, 40.0}), refine(R"({"id":1,"value":250.0})", {1, 250.0}),
          refine(R"({"id":1,"value":null})", {1, kNaN})},
         "Refine Edges\nRefine Edges\nRefine Edges\n"},
        {"component edits: rename (trimmed, then cleared), mode, duplicate, invert, delete to the last; the "
         "refusals",
         Start::MasksAndSpot,
         {component(R"({"id":1,"component":0,"action":"rename","name":"  Edge  "})",
                    {1, 0, ComponentAction::Rename, "  Edge  ", std::nullopt}),
          component(R"({"id":1,"component":0,"action":"rename","name":" "})",
                    {1, 0, ComponentAction::Rename, " ", std::nullopt}),
          component(R"({"id":1,"component":0,"action":"duplicate"})", {1, 0, ComponentAction::Duplicate}),
          component(R"({"id":1,"component":1,"action":"op","op":"subtract"})",
                    {1, 1, ComponentAction::Op, std::nullopt, dev::MaskOp::Subtract}),
          component(R"({"id":1,"component":1,"action":"op"})", {1, 1, ComponentAction::Op}),
          component(R"({"component":0,"action":"invert"})", {std::nullopt, 0, ComponentAction::Invert}),
          component(R"({"id":1,"component":7,"action":"invert"})", {1, 7, ComponentAction::Invert}),
          component(R"({"component":0,"action":"delete"})", {std::nullopt, 0, ComponentAction::Delete})},
         "Rename Component\nRename Component\nDuplicate Component\nChange Component Mode\nInvert "
         "Component\nDelete Component\n"},
        {"a component edit with no mask selected",
         Start::Plain,
         {component(R"({"component":0,"action":"invert"})", {std::nullopt, 0, ComponentAction::Invert})},
         ""},
        {"selections in each mode, a chosen active photo, and an unknown photo; the end of a bracket",
         Start::ThreePhotos,
         {begin("Crop"), select(R"({"ids":[2]})", {{p2}}),
          select(R"({"ids":[3],"mode":"add"})", {{p3}, std::nullopt, SelectMode::Add}),
          select(R"({"ids":[2],"mode":"toggle"})", {{p2}, std::nullopt, SelectMode::Toggle}),
          select(R"({"ids":[1],"mode":"range"})", {{p1}, std::nullopt, SelectMode::Range}),
          select(R"({"ids":[1,3],"active":3,"mode":"replace"})", {{p1, p3}, p3, SelectMode::Replace}),
          select(R"({"ids":[9]})", {{missing}}), select(R"({"ids":[]})", {{}})},
         ""},
        {"ratings: the selected photos, photos given, moving on, and the refusal of six stars",
         Start::ThreePhotos,
         {rate(R"({"rating":3})", {3}), rate(R"({"rating":5,"ids":[2,3]})", {5, std::vector{p2, p3}}),
          rate(R"({"rating":1,"advance":true})", {1, std::nullopt, true}), rate(R"({"rating":6})", {6}),
          rate(R"({"rating":0,"ids":[]})", {0, std::vector<PhotoId>{}})},
         "Set Rating\nSet Rating\nSet Rating\n"},
        {"albums: named with its spaces trimmed, a folder, in a folder with the selected photos, an empty "
         "name and a name that is not UTF-8 refused",
         Start::ThreePhotos,
         {album(parse(R"({"name":"  Trip "})"), {.name = "  Trip "}),
          album(parse(R"({"name":"Years","folder":true})"), {.name = "Years", .folder = true}),
          album(parse(R"({"name":"2026","parent":2,"addSelected":true})"),
                {.name = "2026", .parent = catalog::AlbumId{2}, .add_selected = true}),
          album(parse(R"({"name":"  "})"), {.name = "  "}), album(bad_name, {.name = bad_text})},
         "New Album\nNew Folder\nNew Album\n"},
        {"album renames: its name as given, an album not there, a name that is not UTF-8",
         Start::Plain,
         {json_only("album.create", R"({"name":"Trip"})"),
          rename_album(R"({"id":1,"name":" Summer "})", {catalog::AlbumId{1}, " Summer "}),
          rename_album(R"({"id":7,"name":"Gone"})", {catalog::AlbumId{7}, "Gone"}),
          Step{"album.rename",
               [&] {
                   // Starts from a copy of the shared bad name and adds the album's id, so the
                   // name is the one thing wrong with the request. This lambda is called on the
                   // spot, which makes capturing by reference fine here.
                   json::Value p = bad_name;
                   p.set("id", 1);
                   return p;
               }(),
               [bad_text](Session& s) {
                   // Runs long after cases() has returned, so the text is captured by value.
                   return library::rename_album(s, {catalog::AlbumId{1}, bad_text});
               }}},
         "New Album\nRename Album\n"},
        {"keyword renames and merges: children along, onto an existing keyword, an empty name and an empty "
         "merge refused",
         Start::ThreePhotos,
         {json_only("photo.setMeta", R"({"ids":[1,2],"addKeywords":["Travel|Italy","Sea"]})"),
          json_only("photo.setMeta", R"({"ids":[3],"addKeywords":["Other","Trips"]})"),
          rename_keyword(R"({"from":"Travel","to":"Trips"})", {"Travel", "Trips"}),
          rename_keyword(R"({"from":"Sea","to":" "})", {"Sea", " "}),
          merge_keywords(R"({"from":["Sea","Other"],"into":"Water"})", {{"Sea", "Other"}, "Water"}),
          merge_keywords(R"({"from":[],"into":"Water"})", {{}, "Water"}),
          rename_keyword(R"({"from":"Nowhere","to":"Else"})", {"Nowhere", "Else"})},
         "Edit Info\nEdit Info\nRename Keyword\nMerge Keywords\n"},
        {"auto-stacks: a preview of the photos given, the selection, the view with nothing left to stack at "
         "a gap below zero and above a day, a photo not there",
         Start::ThreePhotos,
         {json_only("photo.setCaptureTime", R"({"ids":[1,2,3],"shift":0})"),
          auto_stack(R"({"gap":90000.0,"ids":[1,2],"preview":true})",
                     {.gap = 90000.0, .ids = std::vector{p1, p2}, .preview = true}),
          json_only("library.select", R"({"ids":[2,3]})"), auto_stack(R"({"gap":90000.0})", {.gap = 90000.0}),
          json_only("library.select", R"({"ids":[1]})"), auto_stack(R"({"gap":-5.0})", {.gap = -5.0}),
          auto_stack(R"({"gap":200000.0})", {.gap = 200000.0}),
          auto_stack(R"({"gap":60.0,"ids":[9]})", {.gap = 60.0, .ids = std::vector{missing}})},
         "Edit Capture Time\nAuto-Stack\n"},
        {"capture times: a shift of none and of an hour, time-zone hours on the photos given, a time for the "
         "active photo and for each, a time that is not a date",
         Start::ThreePhotos,
         {capture_time(R"({"shift":0})", {.shift = 0}), capture_time(R"({"shift":3600})", {.shift = 3600}),
          capture_time(R"({"ids":[2,3],"hours":-2.5})", {.ids = std::vector{p2, p3}, .hours = -2.5}),
          capture_time(R"({"time":"2026-02-01T10:00:00"})", {.time = "2026-02-01T10:00:00"}),
          capture_time(R"({"ids":[1,2],"time":"2026-03-01T00:00:00","each":true})",
                       {.ids = std::vector{p1, p2}, .time = "2026-03-01T00:00:00", .each = true}),
          capture_time(R"({"time":"soon"})", {.time = "soon"})},
         "Edit Capture Time\nEdit Capture Time\nEdit Capture Time\nEdit Capture Time\nEdit Capture Time\n"},
        {"label names in the dialog's order, a blank and a null name, a set saved under a trimmed name, a "
         "built-in set's name and a name that is not UTF-8 refused",
         Start::Plain,
         {label_names(
              parse(
                  R"({"names":{"red":"Reject","yellow":null,"green":" Keep ","blue":"","purple":"Purple"}})"),
              {{{catalog::ColorLabel::Red, "Reject"},
                {catalog::ColorLabel::Yellow, std::nullopt},
                {catalog::ColorLabel::Green, " Keep "},
                {catalog::ColorLabel::Blue, ""},
                {catalog::ColorLabel::Purple, "Purple"}}}),
          save_set(R"({"name":" Mine "})", " Mine "), save_set(R"({"name":"review"})", "review"),
          label_names(
              [&] {
                  // The invalid name sits one level down, under "names", so the check has to reach
                  // into the nested object and not only the top level.
                  json::Value names = json::Value::object();
                  names.set("blue", bad_text);
                  json::Value p = json::Value::object();
                  p.set("names", std::move(names));
                  return p;
              }(),
              {{{catalog::ColorLabel::Blue, bad_text}}})},
         "Edit Label Names\n"},
        {"photo renames of files not there: the selection from a start number, the photos given, a template "
         "that is not UTF-8",
         Start::ThreePhotos,
         {rename_photos(parse(R"({"template":"Trip-{seq:2}","start":5})"),
                        {.tmpl = "Trip-{seq:2}", .start = 5}),
          rename_photos(parse(R"({"template":"{name}-x","start":1,"ids":[2,3]})"),
                        {.tmpl = "{name}-x", .ids = std::vector{p2, p3}}),
          rename_photos(
              [&] {
                  json::Value p = json::Value::object();
                  p.set("template", bad_text);
                  // The JSON says 1 and the typed call leaves the number out, so the two agree
                  // only as long as the typed default is 1.
                  p.set("start", 1);
                  return p;
              }(),
              {.tmpl = bad_text})},
         ""},
        {"deletes: the photos given once each, the selection, a photo not there",
         Start::ThreePhotos,
         {delete_photos(R"({"ids":[2,2]})", {.ids = std::vector{p2, p2}}), delete_photos("{}", {}),
          delete_photos(R"({"ids":[9]})", {.ids = std::vector{missing}})},
         "Delete\nDelete\n"},
        {"folder removals: a folder no photo came from, the startup disk, the photos' folder",
         Start::ThreePhotos,
         {remove_folder(R"({"path":"/q","disk":false})", {.path = "/q"}),
          remove_folder(R"({"path":"/","disk":true})", {.path = "/", .disk = true}),
          remove_folder(R"({"path":"/p","disk":false})", {.path = "/p"})},
         "Remove Folder from Library\n"},
        {"a label that is not UTF-8 is refused on both roads",
         Start::Plain,
         {Step{"develop.beginInteraction", bad_label,
               [bad_text](Session& s) { return develop::begin_interaction(s, {bad_text}); }},
          end},
         ""},
    };
}

// Plays each case twice, once as JSON commands and once as typed calls, and compares what is left
// behind. The bool picks the road and the slot: seen[0] is the JSON road and seen[1] the typed
// one.
TEST(TypedCalls, MatchTheJsonCommands) {
    for (const Case& c : cases()) {
        Outcome seen[2];
        for (const bool typed : {false, true}) {
            // A new session for each run keeps the roads apart and starts ids and journal from the
            // same point, so the texts can be compared directly.
            Session s;
            const std::vector<PhotoId> ids = prepared(s, c.start);
            // Taken between the setup and the steps. Any later, and steps of the case would be
            // missing from the undo list; any earlier, and the setup's masks and spot would be
            // counted as the case's own.
            const std::size_t setup_steps = s.undo().size();
            // The replies are an argument, so all steps have run before outcome() starts to read
            // the session.
            seen[typed] = outcome(s, ids, setup_steps, typed_roads::replies(s, c.steps, typed));
        }
        // These checks do not stop the test, so one run lists each part that differs in each case.
        // The JSON road is the expected side.
        EXPECT_EQ(seen[1].replies, seen[0].replies) << c.what;
        EXPECT_EQ(seen[1].undo, seen[0].undo) << c.what;
        EXPECT_EQ(seen[1].journal, seen[0].journal) << c.what;
        EXPECT_EQ(seen[1].marks, seen[0].marks) << c.what;
        EXPECT_EQ(seen[1].photo, seen[0].photo) << c.what;
        EXPECT_EQ(seen[1].albums, seen[0].albums) << c.what;
        EXPECT_EQ(seen[1].labels, seen[0].labels) << c.what;
        // Agreement alone would also hold if both roads did nothing, so the undo labels are
        // checked against the list written in the case. One road is enough here, since the two
        // were compared above.
        EXPECT_EQ(seen[0].undo, c.added) << c.what;
    }
}

}  // namespace
}  // namespace vm::engine
