// The develop and before/after command areas through Session::execute, on photos made by hand: the
// records, the parameter rules and their refusals, the undo labels and steps, and what each command
// stores.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <cmath>
#include <develop/builtin_looks.hpp>
#include <develop/controls.hpp>
#include <develop/json.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/session/session.hpp>

#include "parse_json.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

// A session without a library on disk, with photos put straight into the catalog. Tests add
// photos, make one active, run commands by name with JSON text and then look at the stored
// settings, the undo list and the history. Neither adding nor activating a photo makes an undo
// step, so step counts start at zero.
class DevelopCommands : public ::testing::Test {
  protected:
    // A JPEG-like photo of w × h pixels; a raw one (DNG, absolute white balance 5200 K, tint 12) when
    // `raw` is set.
    PhotoId add(std::uint32_t w = 3000, std::uint32_t h = 2000, bool raw = false) {
        // The id also goes into the path, which gives each photo a file of its own.
        PhotoId id = s.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.x", id.value)), "x",
                                      raw ? "dng" : "jpeg", w, h, "2026-01-01T00:00:00");
        if (raw) {
            p.kind = catalog::MediaKind::Raw;
            // Temperature first, then tint. The white balance tests rely on these two numbers, for
            // example 5200 + 100 = 5300 after a nudge.
            p.as_shot_wb = std::pair{5200.0, 12.0};
        }
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns an id.
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // The selection changes directly, not by a command, so no previous photo is recorded; the test
    // of "develop.pastePrevious" has to set that by hand.
    void activate(PhotoId id) { BrowserState{s}.select(Selection::single(id)); }
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        return s.execute(name, parse(params));
    }
    // Returns a copy, so a value taken before a command can be compared with the one after it. The
    // photo must exist, as the handle is dereferenced unchecked.
    develop::DevelopSettings dev(PhotoId id) const { return *s.develop_of(id); }
    // The whole photo as text, not only its develop settings, so that two equal snapshots also
    // mean that nothing else in the record changed.
    std::string snapshot(PhotoId id) const { return catalog::to_compact(*s.catalog().photo(id)); }
    std::string text(const CommandResult& r) const { return r ? json::to_string(*r) : r.error().to_string(); }
    // The "<ok>" mark keeps an unexpected success from passing for a refusal, and the reply behind
    // it shows up in the failure message.
    std::string error(const CommandResult& r) const {
        return r ? "<ok> " + json::to_string(*r) : r.error().to_string();
    }

    Session s;
};

// ---- The records.

// CommandInfo of every record of the two areas in a session without photos, in table order.
constexpr std::string_view kRecords = R"golden(
{"id":"develop.set","label":"Set Develop Values","menu":[],"shortcut":null,"params":"{control?: controlId, value?: number, values?: {controlId: number}, ids?: [photo]} — see develop.controls","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.adjust","label":"Nudge Develop Value","menu":[],"shortcut":null,"params":"{control, delta}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.merge","label":"Apply Settings JSON","menu":[],"shortcut":null,"params":"{settings: partial DevelopSettings JSON, label?}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.reset","label":"Reset Edits","menu":["Photo"],"shortcut":"Cmd+Shift+R","params":"{ids?}","enabled":false,"disabled_reason":"no photos selected"}
{"id":"develop.resetSection","label":"Reset Section","menu":[],"shortcut":null,"params":"{section: light|curve|color|mixer|grading|effects|vignette|grain|detail|optics|geometry}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.resetControl","label":"Reset Control","menu":[],"shortcut":null,"params":"{control}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.sectionEnabled","label":"Toggle Section","menu":[],"shortcut":null,"params":"{section: string, enabled: bool}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.autoBwMix","label":"Auto B&W Mix","menu":[],"shortcut":null,"params":"{} — sets the black & white mix from the photo's colours (and switches to B&W)","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.auto","label":"Auto Settings","menu":["Photo"],"shortcut":"Shift+A","params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.wb","label":"White Balance","menu":[],"shortcut":null,"params":"{mode: asShot|auto|daylight|cloudy|shade|tungsten|fluorescent|flash|custom, temp?, tint?}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.wbPick","label":"White Balance Selector","menu":[],"shortcut":"W","params":"{x, y} normalized image coords of a neutral point","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.treatment","label":"Black & White","menu":["Photo"],"shortcut":"V","params":"{bw?: bool} (toggles when omitted)","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.profile","label":"Set Profile","menu":[],"shortcut":null,"params":"{id: profile id (see profiles.list), amount?: 0..200}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"profile.favorite","label":"Favorite Profile","menu":[],"shortcut":null,"params":"{id, favorite?: bool} (toggles when omitted)","enabled":true}
{"id":"develop.curve","label":"Set Point Curve","menu":[],"shortcut":null,"params":"{channel: master|red|green|blue, points: [[x,y],...] in 0..1}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.set","label":"Set Crop","menu":[],"shortcut":null,"params":"{rect?: [x0,y0,x1,y1] normalized in the straightened frame, angle?: degrees}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.drag","label":"Drag Crop Handle","menu":[],"shortcut":null,"params":"{handle: topLeft|topRight|bottomRight|bottomLeft|top|right|bottom|left|move | 0..8, from: [x,y], to: [x,y] (normalized, straightened frame), start?: [x0,y0,x1,y1] (default: the current crop)} — drags a crop handle; stops at the image edge, keeps the opposite edges, honours the aspect lock","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.straighten","label":"Straighten","menu":[],"shortcut":null,"params":"{angle: degrees -45..45} — keeps the largest crop of the current aspect","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.autoStraighten","label":"Auto Straighten","menu":[],"shortcut":null,"params":"{} — level the horizon (or plumb lines) with the crop angle","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.aspect","label":"Crop Aspect","menu":[],"shortcut":null,"params":"{aspect: \"original\"|\"free\"|\"current\" (lock the crop's present shape)|\"toggle\" (lock ↔ free)|\"1x1\"|\"4x5\"|\"8.5x11\"|\"5x7\"|\"2x3\"|\"4x3\"|\"16x9\"|\"16x10\"|[w,h]}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.rotateAspect","label":"Rotate Crop Aspect","menu":[],"shortcut":"X","params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"crop.reset","label":"Reset Crop","menu":[],"shortcut":"Cmd+Alt+R","params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"geometry.upright","label":"Upright","menu":[],"shortcut":null,"params":"{mode: off|auto|guided|level|vertical|full} — analyses the photo (line segments → vanishing points) and stores the correction; run again to update after lens changes","enabled":false,"disabled_reason":"no photo selected"}
{"id":"geometry.guides","label":"Guided Upright Guides","menu":[],"shortcut":null,"params":"{guides: [[x0,y0,x1,y1], …] (≤ 4, normalized coords of the lens-corrected image), add?: bool (append one guide, dropping the oldest beyond 4)} — switches Upright to Guided","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.copy","label":"Copy Edit Settings","menu":["Edit"],"shortcut":"Cmd+C","params":"{groups?: [settingsGroup]} (default: all but crop, masks, remove)","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.pastePrevious","label":"Paste Settings from Previous","menu":["Edit"],"shortcut":"Cmd+Alt+V","params":"{ids?, groups?: [settingsGroup] (default: the copy groups)} — from the photo that was active before this one","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.paste","label":"Paste Edit Settings","menu":["Edit"],"shortcut":"Cmd+V","params":"{ids?, groups?: [settingsGroup] (paste only these of the copied groups)}","enabled":false,"disabled_reason":"no photos selected"}
{"id":"develop.sync","label":"Sync Settings","menu":[],"shortcut":null,"params":"{groups?} — copy the active photo's settings to all selected photos","enabled":false,"disabled_reason":"no photos selected"}
{"id":"develop.quickAdjust","label":"Quick Develop","menu":[],"shortcut":null,"params":"{control: develop control id, delta, ids?} — add `delta` to the control on every target photo (each from its own value; Quick Develop) in one undo step → {changed}","enabled":false,"disabled_reason":"no photos selected"}
{"id":"develop.matchExposure","label":"Match Total Exposures","menu":["Photo"],"shortcut":null,"params":"{ids?} — set each selected photo's Exposure so its total exposure (shutter × ISO ÷ aperture², plus the slider) equals the active photo's; photos without exposure data are skipped → {changed, skipped}","enabled":false,"disabled_reason":"no photos selected"}
{"id":"develop.autoSync","label":"Auto Sync","menu":["Edit"],"shortcut":"Cmd+Alt+Shift+A","params":"{on?: bool} (toggles when omitted) — edits to the active photo also change the other selected photos (only the settings that changed; not spot removal / red eye) → {on}","enabled":true}
{"id":"preset.apply","label":"Apply Preset","menu":[],"shortcut":null,"params":"{id: presetId, amount?: 0..200 (percent), ids?}","enabled":false,"disabled_reason":"no photos selected"}
{"id":"preset.create","label":"Create Preset","menu":["Photo"],"shortcut":null,"params":"{name, group?, groups?: [settingsGroup]}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"preset.delete","label":"Delete Preset","menu":[],"shortcut":null,"params":"{id}","enabled":true}
{"id":"preset.favorite","label":"Favorite Preset","menu":[],"shortcut":null,"params":"{id, favorite?: bool}","enabled":true}
{"id":"preset.rename","label":"Rename Preset","menu":[],"shortcut":null,"params":"{id, name}","enabled":true}
{"id":"preset.move","label":"Move Preset to Group","menu":[],"shortcut":null,"params":"{id, group}","enabled":true}
{"id":"preset.update","label":"Update Preset with Current Settings","menu":[],"shortcut":null,"params":"{id, groups?: [settingsGroup] (default: the groups the preset already sets)} — from the active photo","enabled":false,"disabled_reason":"no photo selected"}
{"id":"version.create","label":"Create Version","menu":["Photo"],"shortcut":"Cmd+Shift+S","params":"{name?}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"version.restore","label":"Restore Version","menu":[],"shortcut":null,"params":"{index}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"version.delete","label":"Delete Version","menu":[],"shortcut":null,"params":"{index}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"version.rename","label":"Rename Version","menu":[],"shortcut":null,"params":"{index, name}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"version.update","label":"Update Version with Current Settings","menu":[],"shortcut":null,"params":"{index}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"history.clear","label":"Clear History","menu":[],"shortcut":null,"params":"{} — keeps the current settings as the only step","enabled":false,"disabled_reason":"no photo selected"}
{"id":"history.restore","label":"Go to History Step","menu":[],"shortcut":null,"params":"{index}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.beginInteraction","label":"Begin Interaction","menu":[],"shortcut":null,"params":"{label}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"develop.endInteraction","label":"End Interaction","menu":[],"shortcut":null,"params":"{}","enabled":true}
{"id":"develop.cancelInteraction","label":"Cancel Interaction","menu":[],"shortcut":null,"params":"{}","enabled":true}
{"id":"beforeAfter.setBefore","label":"Set Before","menu":[],"shortcut":null,"params":"{source: import|current|history|version, index? (history step), name? (version)} — what the before side shows (this session)","enabled":false,"disabled_reason":"no photo selected"}
{"id":"beforeAfter.copyAfterToBefore","label":"Copy After's Settings to Before","menu":["View","Before/After Settings"],"shortcut":null,"params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"beforeAfter.copyBeforeToAfter","label":"Copy Before's Settings to After","menu":["View","Before/After Settings"],"shortcut":null,"params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"beforeAfter.swap","label":"Swap Before and After Settings","menu":["View","Before/After Settings"],"shortcut":null,"params":"{}","enabled":false,"disabled_reason":"no photo selected"}
{"id":"beforeAfter.resetBefore","label":"Reset Before to Import State","menu":["View","Before/After Settings"],"shortcut":null,"params":"{}","enabled":false,"disabled_reason":"no photo selected"}
)golden";

// Compares the command descriptions as text, so a changed label, shortcut, parameter help or
// reason fails here as well as a moved record. The session has no photo, which is why most rows
// carry a disabled reason.
TEST(DevelopRecords, TheTwoAreasInTableOrderAreJournalled) {
    Session s;
    // The raw string starts with a line break right after its opening bracket, so the collected
    // text has to start with one too.
    std::string got = "\n";
    std::size_t develop_at = 0, before_at = 0, i = 0;
    for (const auto& spec : cmd::command_specs()) {
        // The prefixes pick out both areas. "profile.favorite" is named in full because its record
        // stands among the develop ones, while other "profile." commands belong elsewhere.
        const bool mine = spec.name.starts_with("develop.") || spec.name.starts_with("crop.") ||
                          spec.name.starts_with("geometry.") || spec.name.starts_with("preset.") ||
                          spec.name.starts_with("version.") || spec.name.starts_with("history.") ||
                          spec.name.starts_with("beforeAfter.") || spec.name == "profile.favorite";
        // The positions are taken before the filter and counted over the whole table, because they
        // index the full list further down.
        if (spec.name == "develop.set") develop_at = i;
        if (spec.name == "beforeAfter.setBefore") before_at = i;
        ++i;
        // These names match a prefix but are not part of the expected text, so they are skipped
        // before the journal flag is checked as well.
        if (!mine || spec.name == "develop.get" || spec.name == "develop.controls" ||
            spec.name == "history.list" || spec.name == "develop.targeted" || spec.name == "preset.export" ||
            spec.name == "preset.import")  // the preset file area's
            continue;
        EXPECT_TRUE(spec.journal) << spec.name;
        got += spec.info(s).to_json() + "\n";
    }
    EXPECT_EQ(got, kRecords);
    // The develop area's 48 records run in one block; the before/after area's 5 in another, later.
    const auto specs = cmd::command_specs();
    // The first record is at the found position, so the last of 48 is 47 further on. A record of
    // another area slipped in between would push a different name to this place.
    EXPECT_EQ(specs[develop_at + 47].name, "develop.cancelInteraction");
    EXPECT_EQ(specs[before_at + 4].name, "beforeAfter.resetBefore");
    // The strict comparison also fails when neither name was found, since both positions then
    // still hold 0.
    EXPECT_LT(develop_at, before_at);
}

// ---- Parameter refusals: the exact text, and nothing changes.

TEST_F(DevelopCommands, RefusalsChangeNothing) {
    // Each row runs against the same photo and must leave it as it was. That lets the rows stand
    // in any order, and a row that did change something is named by its own command and
    // parameters.
    const PhotoId a = add();
    activate(a);
    struct Row {
        const char* command;
        const char* params;
        const char* error;
    };
    // An empty error text means that only the kind of error is compared. Some rows fix which check
    // comes first: a blank name is refused before an unknown preset id is looked up. The first row
    // pairs a valid exposure with a bad contrast, so the unchanged photo shows that no part of a
    // refused set is stored. Handle 8 would be in range, but written as 8.0 it is refused.
    const Row rows[] = {
        {"develop.set", R"({"values":{"light.exposure":1,"light.contrast":"5"}})",
         "invalid parameters for `develop.set`: `light.contrast` must be a number"},
        {"develop.set", R"({"control":"light.exposure"})",
         "invalid parameters for `develop.set`: give `control`+`value` or `values`"},
        {"develop.set", R"({"control":"light.nothing","value":1})",
         "invalid parameters for `develop.set`: unknown control `light.nothing`"},
        {"develop.adjust", R"({"delta":1})", "invalid parameters for `develop.adjust`: missing control"},
        {"develop.adjust", R"({"control":"x","delta":1})",
         "invalid parameters for `develop.adjust`: unknown control"},
        {"develop.adjust", R"({"control":"light.exposure"})",
         "invalid parameters for `develop.adjust`: missing number `delta`"},
        {"develop.merge", "{}", "invalid parameters for `develop.merge`: missing settings"},
        {"develop.resetSection", "{}", "invalid parameters for `develop.resetSection`: missing `section`"},
        {"develop.resetControl", "{}", "invalid parameters for `develop.resetControl`: missing control"},
        {"develop.sectionEnabled", R"({"section":3})",
         "invalid parameters for `develop.sectionEnabled`: missing section"},
        {"develop.wbPick", R"({"x":0.5})", "invalid parameters for `develop.wbPick`: missing number `y`"},
        {"develop.wbPick", R"({"y":0.5})", "invalid parameters for `develop.wbPick`: missing number `x`"},
        {"develop.profile", R"({"id":"vm.nothing"})",
         "invalid parameters for `develop.profile`: unknown profile `vm.nothing`"},
        {"develop.curve", R"({"channel":"luma","points":[]})",
         "invalid parameters for `develop.curve`: unknown channel `luma`"},
        {"develop.curve", "{}", "invalid parameters for `develop.curve`: missing points"},
        {"crop.set", R"({"rect":[0,0,1]})", "invalid parameters for `crop.set`: rect needs 4 numbers"},
        {"crop.drag", R"({"handle":8.0,"from":[0,0],"to":[1,1]})",
         "invalid parameters for `crop.drag`: unknown handle"},
        {"crop.drag", R"({"handle":-1,"from":[0,0],"to":[1,1]})",
         "invalid parameters for `crop.drag`: unknown handle"},
        {"crop.drag", R"({"handle":"Move","from":[0,0],"to":[1,1]})",
         "invalid parameters for `crop.drag`: unknown handle"},
        {"crop.drag", R"({"handle":"move","from":[0],"to":[1,1]})",
         "invalid parameters for `crop.drag`: `from` needs [x, y]"},
        {"crop.drag", R"({"handle":"move","from":[0,0],"to":[1,"x"]})",
         "invalid parameters for `crop.drag`: `to` needs [x, y]"},
        {"crop.drag", R"({"handle":"move","from":[0,0],"to":[1,1],"start":[0,0,1]})",
         "invalid parameters for `crop.drag`: `start` needs 4 numbers"},
        {"crop.straighten", "{}", "invalid parameters for `crop.straighten`: missing number `angle`"},
        {"crop.aspect", "{}", "invalid parameters for `crop.aspect`: missing aspect"},
        {"crop.aspect", R"({"aspect":3})", "invalid parameters for `crop.aspect`: missing aspect"},
        {"crop.aspect", R"({"aspect":"16:9"})", "invalid parameters for `crop.aspect`: use WxH"},
        {"crop.aspect", R"({"aspect":"16X9"})", "invalid parameters for `crop.aspect`: use WxH"},
        {"crop.aspect", R"({"aspect":" 4x5"})", "invalid parameters for `crop.aspect`: bad number"},
        {"crop.aspect", R"({"aspect":[1,30]})",
         "invalid parameters for `crop.aspect`: aspect needs two positive numbers with a ratio between 1:20 "
         "and 20:1"},
        {"crop.aspect", R"({"aspect":"0x1"})",
         "invalid parameters for `crop.aspect`: aspect needs two positive numbers with a ratio between 1:20 "
         "and 20:1"},
        {"crop.aspect", R"({"aspect":"0.001x0.001"})",
         "invalid parameters for `crop.aspect`: aspect numbers are out of range"},
        {"crop.aspect", R"({"aspect":"1e9x1e9"})",
         "invalid parameters for `crop.aspect`: aspect numbers are out of range"},
        {"crop.aspect", R"({"aspect":[1,2,3]})",
         "invalid parameters for `crop.aspect`: use [w, h] with two numbers"},
        {"crop.aspect", R"({"aspect":[1,"2"]})",
         "invalid parameters for `crop.aspect`: use [w, h] with two numbers"},
        {"geometry.upright", R"({"mode":"Auto"})", ""},
        {"geometry.upright", R"({"mode":1})", ""},
        {"develop.quickAdjust", R"({"delta":1})",
         "invalid parameters for `develop.quickAdjust`: missing control"},
        {"develop.quickAdjust", R"({"control":"light.x","delta":1})",
         "invalid parameters for `develop.quickAdjust`: unknown control `light.x`"},
        {"develop.quickAdjust", R"({"control":"light.exposure"})",
         "invalid parameters for `develop.quickAdjust`: missing number `delta`"},
        {"develop.matchExposure", "{}",
         "invalid parameters for `develop.matchExposure`: the active photo has no shutter / aperture / ISO"},
        {"develop.pastePrevious", "{}", "invalid parameters for `develop.pastePrevious`: no previous photo"},
        {"preset.apply", "{}", "invalid parameters for `preset.apply`: missing id"},
        {"preset.apply", R"({"id":"vm.nothing"})",
         "invalid parameters for `preset.apply`: unknown preset `vm.nothing`"},
        {"preset.create", R"({"name":3})", "invalid parameters for `preset.create`: missing name"},
        {"preset.delete", R"({"id":"vm.nothing"})", "invalid parameters for `preset.delete`: unknown preset"},
        {"preset.delete", R"({"id":"vm.warm-glow"})",
         "invalid parameters for `preset.delete`: built-in presets can't be deleted"},
        {"preset.favorite", "{}", "invalid parameters for `preset.favorite`: missing id"},
        {"preset.rename", R"({"id":"vm.nothing","name":"   "})",
         "invalid parameters for `preset.rename`: missing name"},
        {"preset.rename", R"({"id":"vm.warm-glow","name":"x"})",
         "invalid parameters for `preset.rename`: built-in presets can't be changed"},
        {"preset.move", R"({"id":"vm.warm-glow","group":" "})",
         "invalid parameters for `preset.move`: missing group"},
        {"preset.move", R"({"id":"user.99","group":"g"})",
         "invalid parameters for `preset.move`: unknown preset `user.99`"},
        {"preset.update", R"({"id":"vm.warm-glow"})",
         "invalid parameters for `preset.update`: built-in presets can't be changed"},
        {"version.restore", "{}", "invalid parameters for `version.restore`: missing number `index`"},
        {"version.restore", R"({"index":0})", "invalid parameters for `version.restore`: no such version"},
        {"version.delete", R"({"index":0})", "invalid parameters for `version.delete`: no such version"},
        {"version.rename", R"({"index":0,"name":"  "})",
         "invalid parameters for `version.rename`: missing name"},
        {"version.rename", R"({"index":0,"name":"a"})",
         "invalid parameters for `version.rename`: no such version"},
        {"version.update", R"({"index":"0"})",
         "invalid parameters for `version.update`: missing number `index`"},
        {"history.restore", R"({"index":1e30})", "invalid parameters for `history.restore`: no such step"},
        {"beforeAfter.setBefore", R"({"source":"history","index":2.0})",
         "invalid parameters for `beforeAfter.setBefore`: history needs `index`"},
        {"beforeAfter.setBefore", R"({"source":"history","index":-1})",
         "invalid parameters for `beforeAfter.setBefore`: history needs `index`"},
        {"beforeAfter.setBefore", R"({"source":"history","index":1})",
         "invalid parameters for `beforeAfter.setBefore`: no history step 1"},
        {"beforeAfter.setBefore", R"({"source":"version"})",
         "invalid parameters for `beforeAfter.setBefore`: version needs `name`"},
        {"beforeAfter.setBefore", R"({"source":"version","name":"V"})",
         "invalid parameters for `beforeAfter.setBefore`: no version `V`"},
        {"beforeAfter.setBefore", R"({"source":"Import"})",
         "invalid parameters for `beforeAfter.setBefore`: unknown source `Import` (import, current, history, "
         "version)"},
    };
    // One history step, so that index 0 exists and index 1 does not.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.contrast","value":3})"));
    // The reference values are taken after the step above, which is a real change with an undo
    // step of its own.
    const std::string before = snapshot(a);
    const std::size_t undo = s.undo().size();
    const std::size_t presets = s.presets().size();
    for (const Row& r : rows) {
        auto got = run(r.command, r.params);
        // The fatal form is needed because the next lines read the error, which a successful
        // result does not have.
        ASSERT_FALSE(got) << r.command << " " << r.params;
        EXPECT_EQ(got.error().kind(), EngineError::Kind::InvalidParams) << r.command << " " << r.params;
        // Tests the first character: an empty expected text ends at once and skips the comparison.
        if (*r.error) {
            EXPECT_EQ(got.error().to_string(), r.error) << r.params;
        }
        EXPECT_EQ(snapshot(a), before) << r.command << " " << r.params;
        EXPECT_EQ(s.undo().size(), undo) << r.command << " " << r.params;
    }
    EXPECT_EQ(s.presets().size(), presets);
    // The refused "beforeAfter.setBefore" rows must not leave a pin either; pins are kept outside
    // the photo, so the snapshots would not show one.
    EXPECT_FALSE(EditState{s}.custom_before().contains(a));
}

// Without an active photo the predicates refuse before any parameter is read; "ids" does not help.
TEST_F(DevelopCommands, PredicatesRefuseWithoutAnActivePhoto) {
    const PhotoId a = add();
    struct Row {
        const char* command;
        const char* params;
        const char* reason;
    };
    // Several rows also have parameters that would be refused by themselves, such as the unknown
    // control "x" or the missing aspect. Getting the availability reason instead shows which check
    // runs first.
    const Row rows[] = {
        {"develop.set", R"({"control":"x"})", "no photo selected"},
        {"develop.set", R"({"ids":[1],"control":"light.exposure","value":1})", "no photo selected"},
        {"develop.reset", R"({"ids":[1]})", "no photos selected"},
        {"develop.paste", "{}", "no photos selected"},
        {"crop.aspect", "{}", "no photo selected"},
        {"version.rename", "{}", "no photo selected"},
        {"beforeAfter.swap", "{}", "no photo selected"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(error(run(r.command, r.params)),
                  fmt::format("command `{}` is not available right now: {}", r.command, r.reason));
    activate(a);
    // With a photo active the reason moves on to the next condition: nothing has been copied yet.
    EXPECT_EQ(error(run("develop.paste")),
              "command `develop.paste` is not available right now: no settings copied");
    // Flags that are no JSON booleans count as absent: the command toggles.
    EXPECT_EQ(text(run("profile.favorite", R"({"id":"vm.mono","favorite":"yes"})")), R"({"favorite":true})");
    // The flag left out toggles as well, so the favourite set one line earlier goes off again. The
    // two calls with a real "true" then set it and keep it set.
    EXPECT_EQ(text(run("profile.favorite", R"({"id":"vm.mono"})")), R"({"favorite":false})");
    EXPECT_EQ(text(run("profile.favorite", R"({"id":"vm.mono","favorite":true})")), R"({"favorite":true})");
    EXPECT_EQ(text(run("profile.favorite", R"({"id":"vm.mono","favorite":true})")), R"({"favorite":true})");
    // Setting the favourite twice must not list it twice.
    EXPECT_EQ(s.profile_favorites(), std::vector<std::string>{"vm.mono"});
    EXPECT_TRUE(s.undo().empty());
}

// ---- Values and labels.

TEST_F(DevelopCommands, ControlValuesAreClampedNotSnapped) {
    // Values outside a control's range are pulled to its limit, while values inside it are stored
    // as given, even between the slider's usual steps.
    const PhotoId a = add();
    activate(a);
    // 9 is above the upper limit of exposure, so 5 is stored and the command still succeeds.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":9})"));
    EXPECT_EQ(dev(a).light.exposure, 5.0);
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":0.123})"));
    EXPECT_EQ(dev(a).light.exposure, 0.123);
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":4.5})"));
    // The first nudge goes from 4.5 to 5.0, the second would reach 5.5 and stops at 5.0. A nudge
    // against the limit is no error.
    ASSERT_TRUE(run("develop.adjust", R"({"control":"light.exposure","delta":0.5})"));
    ASSERT_TRUE(run("develop.adjust", R"({"control":"light.exposure","delta":0.5})"));
    EXPECT_EQ(dev(a).light.exposure, 5.0);
    EXPECT_EQ(s.undo().back().label, "Exposure");
}

// Moving a white balance slider has to leave the mode for Custom, since the stored numbers no
// longer describe the named mode. The value that was not moved must come along from what was in
// effect before.
TEST_F(DevelopCommands, WhiteBalanceSlidersLeaveAsShotForCustom) {
    const PhotoId raw = add(3000, 2000, true);
    activate(raw);
    auto d = dev(raw);
    ASSERT_EQ(d.wb.mode, develop::WbMode::AsShot);
    ASSERT_TRUE(run("develop.set", R"({"control":"wb.temp","value":5000})"));
    EXPECT_EQ(dev(raw).wb.mode, develop::WbMode::Custom);
    EXPECT_EQ(dev(raw).wb.temp, 5000.0);
    // Only the temperature was set; the tint of 12 is the photo's as-shot value, carried over when
    // the mode changed.
    EXPECT_EQ(dev(raw).wb.tint, 12.0);
    // In daylight mode the stored tint stays.
    ASSERT_TRUE(run("develop.wb", R"({"mode":"daylight","tint":33})"));
    // Here the tint was given with the mode, so moving the temperature keeps the stored 33 and
    // does not fall back to the as-shot 12.
    ASSERT_TRUE(run("develop.set", R"({"control":"wb.temp","value":4000})"));
    EXPECT_EQ(dev(raw).wb.tint, 33.0);
    // Nudging from asShot starts from the as-shot temperature.
    ASSERT_TRUE(run("develop.wb", R"({"mode":"asShot","temp":9000})"));
    // The 9000 sent along with the as-shot mode is no starting point for the nudge: the result is
    // 5200 + 100 = 5300, not 9100.
    ASSERT_TRUE(run("develop.adjust", R"({"control":"wb.temp","delta":100})"));
    EXPECT_EQ(dev(raw).wb.temp, 5300.0);
    EXPECT_EQ(dev(raw).wb.mode, develop::WbMode::Custom);
    // Quick Develop does the same on each target.
    ASSERT_TRUE(run("develop.wb", R"({"mode":"asShot","temp":9000})"));
    // Again counted from the as-shot value: 5200 + 200 = 5400.
    ASSERT_TRUE(run("develop.quickAdjust", R"({"control":"wb.temp","delta":200})"));
    EXPECT_EQ(dev(raw).wb.temp, 5400.0);
    EXPECT_EQ(dev(raw).wb.mode, develop::WbMode::Custom);
}

TEST_F(DevelopCommands, WhiteBalanceModesAndTheirTemperatures) {
    const PhotoId raw = add(3000, 2000, true);
    const PhotoId jpeg = add();
    struct Row {
        PhotoId id;
        const char* params;
        const char* reply;
        develop::WbMode mode;
        double temp, tint;  // stored
    };
    // On a raw photo a mode gives its temperature directly, such as 2850 for tungsten. On a JPEG
    // it is scaled around 6500 by its ratio to daylight's 5500: 6500 × 2850 ÷ 5500 ≈ 3368.18, and
    // shade gives 6500 × 7500 ÷ 5500 ≈ 8863.64. A temperature sent along replaces the mode's own,
    // and the tint stays the mode's. No mode means Custom.
    const Row rows[] = {
        {raw, "{}", R"({"temp":5200.0,"tint":12.0})", develop::WbMode::Custom, 5200, 12},
        {raw, R"({"mode":"tungsten"})", R"({"temp":2850.0,"tint":0.0})", develop::WbMode::Tungsten, 2850, 0},
        {jpeg, R"({"mode":"tungsten"})", R"({"temp":3368.181818181818,"tint":0.0})",
         develop::WbMode::Tungsten, 6500.0 * 2850.0 / 5500.0, 0},
        {jpeg, R"({"mode":{"shade":null}})", R"({"temp":8863.636363636364,"tint":10.0})",
         develop::WbMode::Shade, 6500.0 * 7500.0 / 5500.0, 10},
        {raw, R"({"mode":"daylight","temp":4000})", R"({"temp":4000.0,"tint":10.0})",
         develop::WbMode::Daylight, 4000, 10},
        {raw, R"({"temp":60000.0,"tint":-200.0})", R"({"temp":60000.0,"tint":-200.0})",
         develop::WbMode::Custom, 50000, -150},
    };
    for (const Row& r : rows) {
        activate(r.id);
        auto got = run("develop.wb", r.params);
        ASSERT_TRUE(got) << r.params << ": " << got.error().to_string();
        // The reply repeats the requested numbers, while the photo stores the clamped ones: the
        // last row answers 60000 and -200 but keeps 50000 and -150.
        EXPECT_EQ(json::to_string(*got), r.reply) << r.params;
        EXPECT_EQ(dev(r.id).wb.mode, r.mode) << r.params;
        // The scaled temperatures are quotients, so the check allows for rounding in the last
        // digits; the tints are plain numbers and are compared exactly.
        EXPECT_DOUBLE_EQ(dev(r.id).wb.temp, r.temp) << r.params;
        EXPECT_EQ(dev(r.id).wb.tint, r.tint) << r.params;
        EXPECT_EQ(s.undo().back().label, "White Balance");
    }
}

// Runs most of the editing commands in one long sequence and checks for each that it makes exactly
// one undo step, that the step has the right label and that undo and redo are exact.
TEST_F(DevelopCommands, UndoLabels) {
    const PhotoId a = add();
    activate(a);
    struct Row {
        const char* command;
        const char* params;
        const char* label;
    };
    // The order matters, as rows build on earlier ones. The two aspect toggles first lock and then
    // free the crop, the version has to be created and renamed before "Restore Warm" can be its
    // label, and "History: Edit" names the step made by the first row. One control given as
    // `control` and `value` is labelled by its name; any use of `values` gives "Edit".
    const Row rows[] = {
        {"develop.set", R"({"values":{"light.contrast":10,"light.exposure":1}})", "Edit"},
        {"develop.set", R"({"control":"light.contrast","value":10,"values":{"light.contrast":11}})", "Edit"},
        {"develop.set", R"({"control":"light.contrast","value":12})", "Contrast"},
        {"develop.merge", R"({"settings":{"light":{"shadows":5}}})", "Edit"},
        {"develop.merge", R"({"settings":{"light":{"shadows":6}},"label":"Mine"})", "Mine"},
        {"develop.resetSection", R"({"section":"bwMix"})", "Reset B&W Mixer"},
        {"develop.resetSection", R"({"section":{"curve":null}})", "Reset Tone Curve"},
        {"develop.resetControl", R"({"control":"light.contrast"})", "Contrast"},
        {"develop.sectionEnabled", R"({"section":"effects","enabled":false})", "Toggle Section"},
        {"develop.treatment", "{}", "Treatment"},
        {"develop.profile", R"({"id":"vm.bw.soft"})", "Profile"},
        {"develop.curve", R"({"points":[[0,0],[1,1]]})", "Tone Curve"},
        {"crop.set", R"({"rect":[0.1,0.1,0.9,0.9]})", "Crop"},
        {"crop.drag", R"({"handle":"move","from":[0.5,0.5],"to":[0.45,0.5]})", "Crop"},
        {"crop.straighten", R"({"angle":2})", "Straighten"},
        {"crop.aspect", R"({"aspect":"toggle"})", "Lock Crop Aspect"},
        {"crop.aspect", R"({"aspect":"toggle"})", "Crop Aspect"},
        {"crop.rotateAspect", "{}", "Rotate Crop"},
        {"crop.reset", "{}", "Reset Crop"},
        {"geometry.upright", R"({"mode":"guided"})", "Upright"},
        {"geometry.guides", "{}", "Guided Upright"},
        {"develop.reset", "{}", "Reset"},
        {"develop.quickAdjust", R"({"control":"light.exposure","delta":0.5})", "Quick Develop: Exposure"},
        {"preset.apply", R"({"id":"vm.warm-glow"})", "Preset: Warm Glow"},
        {"version.create", "{}", "Create Version"},
        {"version.rename", R"({"index":0,"name":"Warm"})", "Rename Version"},
        {"version.update", R"({"index":0})", "Update Version"},
        {"version.restore", R"({"index":0})", "Restore Warm"},
        {"history.restore", R"({"index":0})", "History: Edit"},
        {"version.delete", R"({"index":0})", "Delete Version"},
        {"history.clear", "{}", "Clear History"},
        {"beforeAfter.copyBeforeToAfter", "{}", "Copy Before to After"},
        {"beforeAfter.swap", "{}", "Swap Before and After"},
    };
    for (const Row& r : rows) {
        const std::string before = snapshot(a);
        const std::size_t undo = s.undo().size();
        auto got = run(r.command, r.params);
        ASSERT_TRUE(got) << r.command << " " << r.params << ": " << got.error().to_string();
        // Exactly one more: no step would leave the change without an undo, and two would need two
        // undos for one command.
        ASSERT_EQ(s.undo().size(), undo + 1) << r.command;
        EXPECT_EQ(s.undo().back().label, r.label) << r.command << " " << r.params;
        // Undo gives the photo back exactly, redo the change exactly.
        const std::string after = snapshot(a);
        // The row ends with a redo, not an undo, so the change is in place again for the rows that
        // depend on it.
        ASSERT_TRUE(run("edit.undo"));
        EXPECT_EQ(snapshot(a), before) << r.command << " " << r.params;
        ASSERT_TRUE(run("edit.redo"));
        EXPECT_EQ(snapshot(a), after) << r.command << " " << r.params;
    }
    // The history step carries the same label as the undo step.
    EXPECT_EQ(s.catalog().photo(a)->history.back().label, "Swap Before and After");
}

TEST_F(DevelopCommands, SectionsResetsAndTreatment) {
    const PhotoId a = add();
    activate(a);
    ASSERT_TRUE(run("develop.sectionEnabled", R"({"section":"effects","enabled":false})"));
    ASSERT_TRUE(run("develop.sectionEnabled", R"({"section":"effects","enabled":false})"));
    // Switching the same section off twice must leave a single entry, or switching it on once
    // might not be enough.
    EXPECT_EQ(dev(a).disabled_sections, std::vector<std::string>{"effects"});
    // A text is not a boolean, so the flag does not count as "off"; the section comes back on.
    ASSERT_TRUE(run("develop.sectionEnabled", R"({"section":"effects","enabled":"no"})"));
    EXPECT_TRUE(dev(a).disabled_sections.empty());
    // The treatment toggles when "bw" is not a boolean, and a no-op still makes a step.
    ASSERT_TRUE(run("develop.treatment", R"({"bw":"true"})"));
    EXPECT_EQ(dev(a).treatment, develop::Treatment::Bw);
    const std::size_t undo = s.undo().size();
    ASSERT_TRUE(run("develop.treatment", R"({"bw":true})"));
    // The photo is black and white already, so this call changes no setting and still adds a step.
    EXPECT_EQ(s.undo().size(), undo + 1);
    // "develop.merge" with a patch the reader refuses names the reader's message.
    auto bad_merge = run("develop.merge", R"({"settings":{"light":3}})");
    ASSERT_FALSE(bad_merge);
    // Only the start is compared, because the text after it comes from the settings reader.
    EXPECT_TRUE(bad_merge.error().to_string().starts_with("invalid parameters for `develop.merge`: "))
        << text(bad_merge);
    EXPECT_FALSE(run("develop.merge", R"({"settings":null})"));
    // A reset of a raw photo without an import look: the defaults at the as-shot white balance.
    const PhotoId raw = add(3000, 2000, true);
    // The raw photo becomes the active one, so that its import state has a white balance of its
    // own to return to.
    activate(raw);
    ASSERT_TRUE(run("develop.set", R"({"values":{"light.exposure":2,"wb.temp":3000}})"));
    ASSERT_TRUE(run("develop.reset", R"({"ids":[]})"));  // an empty list acts on no photo
    EXPECT_EQ(dev(raw).light.exposure, 2.0);
    // One usable id among unusable entries is not enough: the command refuses the list as a whole
    // and does not act on the part it could read.
    EXPECT_FALSE(run("develop.reset", R"({"ids":["x",-1,1.5,)" + std::to_string(raw.value) + "]}"));
    EXPECT_EQ(dev(raw).light.exposure, 2.0);  // a list with entries that are not photo ids is refused
    ASSERT_TRUE(run("develop.reset", R"({"ids":[)" + std::to_string(raw.value) + "]}"));
    develop::DevelopSettings want;
    // The members are mode, temperature and tint in this order. A reset to plain default settings
    // would lose the photo's own 5200 and 12.
    want.wb = {develop::WbMode::AsShot, 5200.0, 12.0};
    EXPECT_EQ(dev(raw), want);
}

// ---- The interaction bracket.

TEST_F(DevelopCommands, ADragIsOneUndoStepAndOneJournalChange) {
    // Between begin and end, sets change the photo at once but stay out of the undo list and the
    // change queue. Ending turns the difference between start and end into one step, and
    // cancelling puts the start back.
    const PhotoId a = add();
    activate(a);
    const std::string before = snapshot(a);
    ASSERT_TRUE(run("develop.beginInteraction", R"({"label":"Exposure"})"));
    // Counted after the bracket has opened, so that only what the sets themselves queue would
    // show.
    const std::size_t pending = ChangeQueue{s}.size();
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(run("develop.set", fmt::format(R"({{"control":"light.exposure","value":{}}})", i * 0.1)));
    EXPECT_EQ(ChangeQueue{s}.size(), pending);  // nothing queued for the journal during the drag
    EXPECT_TRUE(s.undo().empty());
    ASSERT_TRUE(run("develop.endInteraction"));
    // Thirty sets end as one step with the label given at the start of the drag, at the last
    // value, 30 × 0.1 = 3.
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Exposure");
    EXPECT_EQ(ChangeQueue{s}.size(), pending + 1);
    EXPECT_DOUBLE_EQ(dev(a).light.exposure, 3.0);
    // The photo's own history also gets a single entry for the whole drag.
    EXPECT_EQ(s.catalog().photo(a)->history.size(), 1u);
    ASSERT_TRUE(run("edit.undo"));
    EXPECT_EQ(snapshot(a), before);

    // Back and forth to the start value: no step.
    ASSERT_TRUE(run("develop.beginInteraction"));
    // The undo above brought the exposure back to 0, so going to 1 and back to 0 ends where the
    // gesture started.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1})"));
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":0})"));
    ASSERT_TRUE(run("develop.endInteraction"));
    EXPECT_TRUE(s.undo().empty());
    // The undone drag can still be redone: a gesture without a net change must not clear the redo
    // list as a real edit would.
    EXPECT_EQ(s.redo().size(), 1u);

    // Cancel: the settings from before, no step, the redo stack kept.
    ASSERT_TRUE(run("develop.beginInteraction", R"({"label":7})"));
    // A label that is no text falls back to "Edit". Reading it through the pointer works only
    // while the gesture is open.
    EXPECT_EQ(s.interaction()->label, "Edit");
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":2})"));
    ASSERT_TRUE(run("develop.cancelInteraction"));
    // The set to 2 had already reached the photo, so cancelling has to restore the value from the
    // start of the gesture.
    EXPECT_EQ(dev(a).light.exposure, 0.0);
    EXPECT_TRUE(s.undo().empty());
    EXPECT_EQ(s.redo().size(), 1u);
    EXPECT_FALSE(s.interaction());
    // Without a gesture both ends answer null and change nothing.
    EXPECT_EQ(text(run("develop.endInteraction")), "null");
    // Both commands succeed here, so a caller may end or cancel without first asking whether a
    // gesture is open.
    EXPECT_EQ(text(run("develop.cancelInteraction")), "null");
    EXPECT_EQ(s.redo().size(), 1u);
}

// ---- Crop.

TEST_F(DevelopCommands, CropAspectFollowsTheOrientedShape) {
    struct Row {
        std::uint32_t w, h;
        const char* orientation;  // of the settings
        double want;              // width ÷ height of the crop in oriented pixels
    };
    // The requested 16x9 is turned to fit the photo as it is shown: a tall photo gets 9:16, and a
    // wide one turned by 90 degrees counts as tall. A square photo has no direction and takes the
    // numbers as given.
    const Row rows[] = {
        {3000, 2000, "Normal", 16.0 / 9.0},
        {2000, 3000, "Normal", 9.0 / 16.0},
        {3000, 2000, "Rotate90", 9.0 / 16.0},
        {2000, 2000, "Normal", 16.0 / 9.0},
    };
    for (const Row& r : rows) {
        const PhotoId id = add(r.w, r.h);
        activate(id);
        ASSERT_TRUE(
            run("develop.merge", fmt::format(R"({{"settings":{{"orientation":"{}"}}}})", r.orientation)));
        ASSERT_TRUE(run("crop.aspect", R"({"aspect":"16x9"})"));
        const auto c = dev(id).crop;
        const bool swap = std::string_view(r.orientation) == "Rotate90";
        // The crop rectangle is in fractions of the oriented frame, so it needs the oriented size:
        // the 3000 × 2000 photo under Rotate90 counts as 2000 wide and 3000 high.
        const double W = swap ? r.h : r.w, H = swap ? r.w : r.h;
        EXPECT_NEAR(
            (c.geometry.rect.x1 - c.geometry.rect.x0) * W / ((c.geometry.rect.y1 - c.geometry.rect.y0) * H),
            r.want, 1e-6)
            << r.w << "x" << r.h << " " << r.orientation;
        // The stored pair holds hundredths, 16 × 100 and 9 × 100, and keeps the order of the
        // request even when the crop itself was turned.
        EXPECT_EQ(c.aspect, (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
    }
}

// One photo goes through the crop commands in sequence, and several checks rely on the rectangle,
// angle or lock left by the step before.
TEST_F(DevelopCommands, CropCommandsKeepWhatTheySay) {
    const PhotoId a = add(3000, 2000);
    activate(a);
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.9,0.8,0.1,0.2],"angle":60})"));
    // An angle of 60 is above the limit of 45 and is clamped, not refused.
    EXPECT_EQ(dev(a).crop.geometry.angle, 45.0);
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.4,0.4,0.6,0.6],"angle":0})"));
    EXPECT_EQ(dev(a).crop.geometry.rect, (geom::Rect{0.4, 0.4, 0.6, 0.6}));
    // The text entry is dropped and the four numbers left are 0.9, 0.8, 0.1 and 0.2. The corners
    // are then put in order, which gives 0.1, 0.2, 0.9 and 0.8.
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.9,0.8,0.1,"x",0.2]})"));
    EXPECT_EQ(dev(a).crop.geometry.rect, (geom::Rect{0.1, 0.2, 0.9, 0.8}));
    // Straightening where the crop still fits changes only the angle.
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.4,0.4,0.6,0.6]})"));
    // The crop is small and central, so after turning by 3 degrees it still lies within the image
    // and need not shrink.
    ASSERT_TRUE(run("crop.straighten", R"({"angle":3})"));
    EXPECT_EQ(dev(a).crop.geometry.rect, (geom::Rect{0.4, 0.4, 0.6, 0.6}));
    EXPECT_EQ(dev(a).crop.geometry.angle, 3.0);
    // "free" keeps the rectangle exactly; "original" locks the photo's own shape.
    ASSERT_TRUE(run("crop.aspect", R"({"aspect":"original"})"));
    // The photo's 3000 × 2000 pixels in hundredths; the pair is not reduced to 3:2.
    EXPECT_EQ(dev(a).crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{300000, 200000}));
    const geom::Rect kept = dev(a).crop.geometry.rect;
    ASSERT_TRUE(run("crop.aspect", R"({"aspect":"free"})"));
    EXPECT_EQ(dev(a).crop.geometry.rect, kept);
    EXPECT_FALSE(dev(a).crop.aspect);
    ASSERT_TRUE(run("crop.aspect", R"({"aspect":[8.5,11]})"));
    // Hundredths allow shapes with a fraction: 8.5 becomes 850 and 11 becomes 1100.
    EXPECT_EQ(dev(a).crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{850, 1100}));
    ASSERT_TRUE(run("crop.rotateAspect"));
    // With a locked aspect, turning swaps the stored pair, so later drags would follow the turned
    // shape.
    EXPECT_EQ(dev(a).crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{1100, 850}));
    // Turning a free crop still turns its shape.
    ASSERT_TRUE(run("crop.set", R"({"rect":[0,0,0.5,1],"angle":0})"));
    ASSERT_TRUE(run("crop.aspect", R"({"aspect":"free"})"));
    ASSERT_TRUE(run("crop.rotateAspect"));
    const auto r = dev(a).crop.geometry.rect;
    // Half the width and the full height make 1500 × 2000 pixels, so the turned crop must be 2000
    // to 1500. The pixel sizes are needed, since the fractions alone would give a wrong ratio on a
    // photo that is not square.
    EXPECT_NEAR((r.x1 - r.x0) * 3000 / ((r.y1 - r.y0) * 2000), 2000.0 / 1500.0, 1e-6);
    ASSERT_TRUE(run("crop.reset"));
    // Comparing with a default crop covers the angle and the aspect lock as well as the rectangle.
    EXPECT_EQ(dev(a).crop, develop::Crop{});
}

// A crop without width has no shape: straightening and turning it still give a finite crop.
TEST_F(DevelopCommands, AZeroWidthCropStraightenedAndTurnedStaysFinite) {
    // Both x values of the rectangle are 0.5, so the width is 0 and so is width ÷ height. A
    // division by that ratio would give an infinite or undefined number.
    const PhotoId a = add(3000, 2000);
    activate(a);
    ASSERT_TRUE(run(
        "develop.merge",
        R"({"settings":{"crop":{"geometry":{"rect":{"x0":0.5,"y0":0.2,"x1":0.5,"y1":0.8},"angle":0.0}}}})"));
    // The second angle starts from the result of the first, so a bad value left by one step would
    // also be carried into the next.
    for (const char* step : {R"({"angle":30})", R"({"angle":-44})"}) {
        ASSERT_TRUE(run("crop.straighten", step)) << step;
        // No value in the settings may be one that cannot be stored, which covers more than the
        // four corners checked below.
        EXPECT_EQ(develop::find_unstorable(dev(a)), std::nullopt) << step;
    }
    auto turned = run("crop.rotateAspect");
    ASSERT_TRUE(turned) << text(turned);
    const auto g = dev(a).crop.geometry;
    for (double v : {g.rect.x0, g.rect.y0, g.rect.x1, g.rect.y1}) EXPECT_TRUE(std::isfinite(v));
    // Finite is not enough: the turned crop must have got a real width.
    EXPECT_GT(g.rect.x1 - g.rect.x0, 0.0);
}

TEST_F(DevelopCommands, GuidesKeepTheNewestFour) {
    const PhotoId a = add();
    activate(a);
    // Each entry is read by its numbers alone. The one with three numbers and the bare 7 are
    // dropped, while the one with a text in the middle still has four numbers and counts, so three
    // of the five remain.
    ASSERT_TRUE(
        run("geometry.guides", R"({"guides":[[0,0,1,1],[0.1,0.2,0.3],[0.1,0.2,"x",0.3,0.4],[0,1,1,0],7]})"));
    auto g = dev(a).geometry.guides;
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[1], (develop::Guide{{0.1, 0.2}, {0.3, 0.4}}));
    EXPECT_EQ(dev(a).geometry.upright, develop::Upright::Guided);
    // Three stored and three new ones make six, so the two oldest go.
    ASSERT_TRUE(
        run("geometry.guides", R"({"add":true,"guides":[[0,0,0.1,0.1],[0,0,0.2,0.2],[0,0,0.3,0.3]]})"));
    g = dev(a).geometry.guides;
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], (develop::Guide{{0, 1}, {1, 0}}));  // the last stored one, then the three new
    EXPECT_EQ(g[3], (develop::Guide{{0, 0}, {0.3, 0.3}}));
    // The text "true" is no boolean, so this call replaces the four guides instead of adding to
    // them.
    ASSERT_TRUE(run("geometry.guides", R"({"add":"true","guides":[[0,0,0.5,0.5]]})"));
    EXPECT_EQ(dev(a).geometry.guides.size(), 1u);
    auto upright = run("geometry.upright", R"({"mode":"guided"})");
    ASSERT_TRUE(upright);
    // A single guide gives no correction, so the transform is null; the mode is stored all the
    // same and the guide is kept.
    EXPECT_EQ(text(upright), R"({"mode":"guided","transform":null})");
    EXPECT_EQ(dev(a).geometry.guides.size(), 1u);
    // Without a list the command does not refuse but clears the guides.
    ASSERT_TRUE(run("geometry.guides"));
    EXPECT_TRUE(dev(a).geometry.guides.empty());
}

// ---- Copy, paste, sync and Auto Sync.

TEST_F(DevelopCommands, CopyGroupsPersistAndPastesCarryOnlyThem) {
    // Photo a is the source, with edits in several groups, while b and c start out unedited, so
    // whatever shows up on them was carried by a paste.
    const PhotoId a = add(), b = add(), c = add();
    activate(a);
    ASSERT_TRUE(run(
        "develop.merge",
        R"({"settings":{"light":{"exposure":1.0},"grain":{"amount":20.0},"crop":{"flip_h":true},"orientation":"Rotate90"}})"));
    EXPECT_EQ(text(run("develop.copy", R"({"groups":["light"]})")), R"({"groups":["light"]})");
    // Unknown group names are left out of the copy and of the reply; they do not refuse the
    // command.
    EXPECT_EQ(text(run("develop.copy", R"({"groups":["light","nothing"]})")), R"({"groups":["light"]})");
    // A copy without a list uses the groups of the last copy again, not the built-in default.
    EXPECT_EQ(text(run("develop.copy")), R"({"groups":["light"]})");
    EXPECT_EQ(text(run("develop.paste", fmt::format(R"({{"ids":[{}]}})", b.value))), R"({"changed":1})");
    EXPECT_EQ(dev(b).light.exposure, 1.0);
    // The grain was set on the source but not copied, so it must not arrive with the light group.
    EXPECT_EQ(dev(b).grain.amount, 0.0);
    // The crop group carries the orientation.
    ASSERT_TRUE(run("develop.copy", R"({"groups":["crop"]})"));
    // This copy replaced the earlier one, which is why the exposure on c stays at 0 below.
    ASSERT_TRUE(run("develop.paste", fmt::format(R"({{"ids":[{}]}})", c.value)));
    EXPECT_TRUE(dev(c).crop.flip_h);
    EXPECT_EQ(dev(c).orientation, geom::Orientation::Rotate90);
    EXPECT_EQ(dev(c).light.exposure, 0.0);
    // Groups that were not copied paste nothing; an empty copy still makes a step on each target.
    ASSERT_TRUE(run("develop.paste", fmt::format(R"({{"ids":[{}],"groups":["masks"]}})", b.value)));
    EXPECT_EQ(s.undo().back().label, "Paste Settings");
    // The copied settings hold only the crop group, so asking for light and grain finds nothing to
    // paste, and the source keeps its values instead of falling back to defaults.
    ASSERT_TRUE(run("develop.paste", fmt::format(R"({{"ids":[{}],"groups":["light","grain"]}})", a.value)));
    EXPECT_EQ(dev(a).light.exposure, 1.0);
    EXPECT_EQ(dev(a).grain.amount, 20.0);
    ASSERT_TRUE(run("develop.copy", R"({"groups":[]})"));
    // A copy of no groups is an empty object, not a missing copy, so the paste command stays
    // available.
    EXPECT_EQ(*s.settings_clipboard(), json::Value::object());
    const std::size_t history = s.catalog().photo(b)->history.size();
    // The reply counts the target photos, not real differences: an empty paste still reports 1.
    EXPECT_EQ(text(run("develop.paste", fmt::format(R"({{"ids":[{}]}})", b.value))), R"({"changed":1})");
    EXPECT_EQ(s.catalog().photo(b)->history.size(), history + 1);

    // Sync with only the active photo selected: nothing changed, still an empty step.
    const std::size_t undo = s.undo().size();
    EXPECT_EQ(text(run("develop.sync")), R"({"changed":0})");
    EXPECT_EQ(s.undo().size(), undo + 1);
    EXPECT_EQ(s.undo().back().label, "Sync Settings");
    s.select(Selection{{a, b, c}, a});
    // The empty `ids` list has no effect here: the targets are the selected photos without the
    // active one, hence 2.
    EXPECT_EQ(text(run("develop.sync", R"({"groups":["grain"],"ids":[]})")), R"({"changed":2})");
    EXPECT_EQ(dev(c).grain.amount, 20.0);
}

// Photo a plays two parts: first the previously active photo that is pasted from, then the active
// photo that Auto Sync copies from.
TEST_F(DevelopCommands, PastePreviousAndAutoSync) {
    const PhotoId a = add(), b = add(), c = add();
    // The two refusals differ: without an active photo the command is not available at all, while
    // with one it runs and reports the missing previous photo as a parameter error.
    EXPECT_EQ(error(run("develop.pastePrevious")),
              "command `develop.pastePrevious` is not available right now: no photo selected");
    activate(a);
    EXPECT_EQ(error(run("develop.pastePrevious")),
              "invalid parameters for `develop.pastePrevious`: no previous photo");
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1.5})"));
    ASSERT_TRUE(run("develop.set",
                    R"({"control":"light.contrast","value":7,"ids":[)" + std::to_string(b.value) + "]}"));
    // The selection moves to b outside any command here, so the previous photo is set as a command would.
    activate(b);
    // Pasting from the previous photo reads this value, so it has to be set before the command
    // runs.
    EditState{s}.set_last_active(a);
    auto pasted =
        run("develop.pastePrevious", fmt::format(R"({{"ids":[{},{},{}]}})", a.value, b.value, c.value));
    // Three ids were given but only two photos changed, as the photo pasted from is left out of
    // the targets.
    EXPECT_EQ(text(pasted), fmt::format(R"({{"changed":2,"from":{}}})", a.value));
    EXPECT_EQ(dev(c).light.exposure, 1.5);
    EXPECT_EQ(s.undo().back().label, "Paste from Previous");

    // Gives b a value that a does not have, so that Auto Sync copying whole settings would show as
    // a lost 15.
    ASSERT_TRUE(run("develop.set",
                    R"({"control":"grain.amount","value":15,"ids":[)" + std::to_string(b.value) + "]}"));
    // Auto Sync: a flag given as a string toggles.
    EXPECT_EQ(text(run("develop.autoSync", R"({"on":"false"})")), R"({"on":true})");
    // Selects all three with a active; Auto Sync takes its targets from the selection, so a single
    // selected photo would show nothing.
    s.select(Selection{{a, b, c}, a});
    const std::size_t undo = s.undo().size();
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":-1})"));
    // The change on three photos is one step, so a single undo takes it back on all of them.
    EXPECT_EQ(s.undo().size(), undo + 1);
    EXPECT_EQ(dev(b).light.exposure, -1.0);
    EXPECT_EQ(dev(b).grain.amount, 15.0);  // only the changed value travels
    EXPECT_EQ(dev(c).light.exposure, -1.0);
    // Restores of versions and history steps stay on the active photo.
    ASSERT_TRUE(run("version.create", R"({"name":"Warm"})"));
    // Auto Sync is still on, so this edit takes all three photos to 2, while the version just made
    // holds -1.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":2})"));
    ASSERT_TRUE(run("version.restore", R"({"index":0})"));
    EXPECT_EQ(dev(a).light.exposure, -1.0);
    EXPECT_EQ(dev(b).light.exposure, 2.0);
    ASSERT_TRUE(run("history.restore", R"({"index":0})"));
    // Entry 0 of the photo's history is its first edit in this test, the exposure of 1.5.
    EXPECT_EQ(dev(a).light.exposure, 1.5);
    EXPECT_EQ(dev(b).light.exposure, 2.0);
    EXPECT_EQ(text(run("develop.autoSync", R"({"on":false})")), R"({"on":false})");
}

// ---- Quick Develop and Match Total Exposures.

TEST(ExposureValue, ShutterTexts) {
    struct Row {
        const char* shutter;
        std::optional<double> seconds;  // with f/1 and ISO 1 the value is log2 of the time
    };
    // A plain number may carry one or more trailing "s", a fraction may not. Spaces are allowed
    // around the numbers and the slash. Zero, negative and infinite times and a zero denominator
    // give no value, since their logarithm would not be a usable number.
    const Row rows[] = {
        {"1/250", 0.004}, {"0.5", 0.5},   {"2s", 2.0}, {"2 s", 2.0},   {" 1 / 250 ", 0.004},
        {"2ss", 2.0},     {"1/250s", {}}, {"2\"", {}}, {"", {}},       {"abc", {}},
        {"1/0", {}},      {"inf", {}},    {"0", {}},   {"-1/250", {}},
    };
    for (const Row& r : rows) {
        auto p = catalog::Photo::make(PhotoId{1}, catalog::Source::file("/a"), "a", "jpeg", 1, 1, "");
        p.meta.shutter = r.shutter;
        p.meta.aperture = 1.0F;
        p.meta.iso = 1;
        const auto ev = cmd::develop::exposure_value(p);
        if (r.seconds) {
            ASSERT_TRUE(ev) << r.shutter;
            EXPECT_NEAR(*ev, std::log2(*r.seconds), 1e-12) << r.shutter;
        } else {
            // The message is built only when the check fails, and then there is a value to read.
            EXPECT_FALSE(ev) << r.shutter << " gives " << *ev;
        }
    }
    auto p = catalog::Photo::make(PhotoId{1}, catalog::Source::file("/a"), "a", "jpeg", 1, 1, "");
    p.meta.shutter = "1/100";
    p.meta.aperture = 4.0F;
    // All three parts are needed; time and aperture alone give nothing.
    EXPECT_FALSE(cmd::develop::exposure_value(p));  // no ISO
    p.meta.iso = 0;
    // An ISO of 0 counts as no data, as its logarithm would be minus infinity.
    EXPECT_FALSE(cmd::develop::exposure_value(p));
    p.meta.iso = 100;
    // 1/100 × 100 ÷ 16 is 1/16, and log2 of that is -4.
    EXPECT_DOUBLE_EQ(*cmd::develop::exposure_value(p), -4.0);
}

TEST_F(DevelopCommands, QuickDevelopAndMatchExposure) {
    const PhotoId a = add(), b = add(), c = add(), d = add(), e = add(), f = add();
    // Starts from the photo's present metadata and changes three fields, so the others survive
    // when the record is written back. A failed assertion inside leaves only this helper, not the
    // test.
    auto exposure = [&](PhotoId id, const char* shutter, float n, std::optional<std::uint32_t> iso) {
        auto p = *s.catalog().photo(id);
        catalog::Meta m = p.meta;
        m.shutter = shutter;
        m.aperture = n;
        m.iso = iso;
        ASSERT_TRUE(s.apply_system(Op{Op::SetMeta{id, std::move(m)}}));
    };
    // Photo a has the value -4 and, with its slider at 0.5, a total of -3.5 for the others to
    // reach. Twice the time puts b at -3, so it needs -0.5. ISO 3200 is five stops up, so c at 1
    // needs -4.5, and d at 2 would need -5.5.
    exposure(a, "1/100", 4.0F, 100);
    exposure(b, "1/50", 4.0F, 100);
    exposure(c, "1/100", 4.0F, 3200);
    exposure(d, "1/100", 4.0F, 6400);
    exposure(e, "1/100", 4.0F, std::nullopt);
    exposure(f, "1/0", 4.0F, 100);
    activate(a);
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":0.5})"));
    s.select(Selection{{a, b, c, d, e, f}, a});
    const std::string ids =
        fmt::format(R"({{"ids":[{},{},{},{},{},{}]}})", a.value, b.value, c.value, d.value, e.value, f.value);
    auto matched = run("develop.matchExposure", ids);
    ASSERT_TRUE(matched) << text(matched);
    // The targets b, c and d change, and the active photo is in neither count. The photo without
    // an ISO and the one with the shutter 1/0 are listed as skipped and do not stop the others.
    EXPECT_EQ(text(matched), fmt::format(R"({{"changed":3,"skipped":[{},{}]}})", e.value, f.value));
    EXPECT_DOUBLE_EQ(dev(b).light.exposure, -0.5);
    EXPECT_DOUBLE_EQ(dev(c).light.exposure, -4.5);
    EXPECT_DOUBLE_EQ(dev(d).light.exposure, -5.0);  // -5.5 clamped
    // The active photo is the measure for the rest and keeps its own slider, although its id was
    // in the list.
    EXPECT_EQ(dev(a).light.exposure, 0.5);
    EXPECT_EQ(s.undo().back().label, "Match Total Exposures");
    // Every target skipped: no step.
    const std::size_t undo = s.undo().size();
    EXPECT_EQ(text(run("develop.matchExposure", fmt::format(R"({{"ids":[{}]}})", e.value))),
              fmt::format(R"({{"changed":0,"skipped":[{}]}})", e.value));
    // Nothing was changed, so no empty step may be left behind; this differs from a paste, which
    // makes one.
    EXPECT_EQ(s.undo().size(), undo);

    // A shutter of 1/0 on the active photo is no exposure data either: its infinite value would make the
    // Exposure of another such photo NaN, and the catalog would refuse the whole batch.
    activate(f);
    EXPECT_EQ(
        error(run("develop.matchExposure", ids)),
        "invalid parameters for `develop.matchExposure`: the active photo has no shutter / aperture / ISO");

    // Quick Develop: each photo from its own value, clamped.
    ASSERT_TRUE(
        run("develop.set", fmt::format(R"({{"ids":[{}],"control":"light.exposure","value":4.8}})", a.value)));
    ASSERT_TRUE(
        run("develop.set", fmt::format(R"({{"ids":[{}],"control":"light.exposure","value":1.0}})", b.value)));
    EXPECT_EQ(text(run("develop.quickAdjust",
                       fmt::format(R"({{"ids":[{},{}],"control":"light.exposure","delta":0.5}})", a.value,
                                   b.value))),
              R"({"changed":2})");
    // 4.8 + 0.5 passes the limit and stops at 5, while the other photo goes from its own 1.0 to
    // 1.5.
    EXPECT_EQ(dev(a).light.exposure, 5.0);
    EXPECT_EQ(dev(b).light.exposure, 1.5);
    const std::size_t steps = s.undo().size();
    EXPECT_EQ(text(run("develop.quickAdjust", R"({"ids":[],"control":"light.exposure","delta":0.5})")),
              R"({"changed":0})");
    // An empty id list succeeds with a count of 0 and adds no step.
    EXPECT_EQ(s.undo().size(), steps);
}

// A batch computes one result for the photos that hold one settings handle, and they share the
// result's handle; a photo with settings of its own gets its own result. Each result is what the
// command gives that photo alone.
TEST_F(DevelopCommands, BatchesComputeOneResultPerSharedSettings) {
    const PhotoId a = add(), b = add(), c = add(), source = add();
    develop::DevelopSettings warm;
    warm.light.exposure = 1.0;
    develop::DevelopSettings own;
    own.light.exposure = -1.0;
    // One handle is given to both a and b; c gets a handle of its own with other values, so that
    // the batch has two different inputs.
    const catalog::SettingsHandle shared = catalog::make_settings(warm);
    for (const PhotoId id : {a, b})
        ASSERT_TRUE(s.apply_system(Op{Op::SetDevelop{id, shared, "Set", std::nullopt}}));
    ASSERT_TRUE(s.apply_system(Op{Op::SetDevelop{c, catalog::make_settings(own), "Set", std::nullopt}}));
    // The settings to paste come from a fourth photo, which keeps the three targets out of the
    // copy.
    activate(source);
    ASSERT_TRUE(run("develop.set", R"({"control":"color.saturation","value":30})"));
    ASSERT_TRUE(run("develop.copy", R"({"groups":["color"]})"));

    struct Case {
        const char* command;
        const char* params;  // without the ids
    };
    // Each text ends with a comma because the id list is added right behind it inside the same
    // JSON object.
    const Case cases[] = {
        {"develop.paste", ""},
        {"preset.apply", R"("id":"vm.warm-glow",)"},
        {"develop.quickAdjust", R"("control":"light.exposure","delta":0.5,)"},
    };
    auto ids = [](std::initializer_list<PhotoId> list) {
        std::string out;
        for (const PhotoId id : list) out += (out.empty() ? "" : ",") + std::to_string(id.value);
        return out;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        ASSERT_TRUE(run(k.command, fmt::format(R"({{{}"ids":[{}]}})", k.params, ids({a, b, c}))));
        // Both photos held one handle before the batch and must hold one again after it.
        EXPECT_EQ(s.develop_of(a), s.develop_of(b));
        EXPECT_NE(s.develop_of(a), shared);
        const develop::DevelopSettings together_a = dev(a), together_c = dev(c);
        // The third photo's result must differ, or the check would also pass if one result were
        // given to all three.
        EXPECT_NE(together_a, together_c);
        ASSERT_TRUE(run("edit.undo"));
        // Undo brings back the very handle the two photos had, so the next case starts from shared
        // settings again.
        EXPECT_EQ(s.develop_of(a), shared);
        for (const auto& [id, together] : {std::pair{a, together_a}, std::pair{c, together_c}}) {
            // The same command is run for one photo at a time and has to give what the batch gave
            // that photo, so sharing the work must not change any result.
            ASSERT_TRUE(run(k.command, fmt::format(R"({{{}"ids":[{}]}})", k.params, ids({id}))));
            EXPECT_EQ(dev(id), together);
            ASSERT_TRUE(run("edit.undo"));
        }
    }
    EXPECT_EQ(dev(a).light.exposure, 1.0);
    EXPECT_EQ(dev(c).light.exposure, -1.0);
}

// ---- Presets.

TEST_F(DevelopCommands, PresetListStartsWithTheLooksAndIdsStayUnique) {
    // Follows the preset list through creating, deleting, renaming and updating. A user id is
    // built from "user.", the length of the new list and the name in lower case with hyphens.
    const PhotoId a = add();
    activate(a);
    ASSERT_EQ(s.presets().size(), develop::presets::kBuiltinLookCount);
    EXPECT_EQ(s.presets().front().id, "vm.warm-glow");
    EXPECT_EQ(text(run("preset.create", R"({"name":"My Look"})")), R"({"id":"user.41.my-look"})");
    // An empty name is accepted and leaves the id ending in a full stop.
    EXPECT_EQ(text(run("preset.create", R"({"name":""})")), R"({"id":"user.42."})");
    EXPECT_EQ(s.presets().back().group, "User Presets");
    // Without groups a preset holds the default copy groups: no crop, masks, spots or red eye.
    EXPECT_EQ(s.presets().back().settings.find("crop"), nullptr);
    // The light group must be there even though this photo has no edits: a preset holds its
    // groups' values, not only changed ones.
    EXPECT_NE(s.presets().back().settings.find("light"), nullptr);
    // The count repeats after a deletion; the id does not.
    ASSERT_TRUE(run("preset.delete", R"({"id":"user.41.my-look"})"));
    // The deletion made the list one shorter, so the number 42 comes up again, but the name part
    // keeps the id apart from "user.42.".
    EXPECT_EQ(text(run("preset.create", R"({"name":"X"})")), R"({"id":"user.42.x"})");
    ASSERT_TRUE(run("preset.delete", R"({"id":"user.42.x"})"));
    ASSERT_TRUE(run("preset.create", R"({"name":"","groups":["light","grain"]})"));
    // Now number and name both repeat, and "user.42." is still in the list, so "-2" is added to
    // make the id unique.
    EXPECT_EQ(s.presets().back().id, "user.42.-2");
    const std::size_t before = s.presets().size();
    ASSERT_TRUE(run("preset.rename", R"({"id":"user.42.-2","name":"  Soft  "})"));
    // Blanks around a new name are removed; the group below is treated the same way.
    EXPECT_EQ(s.presets().back().name, "Soft");
    ASSERT_TRUE(run("preset.move", R"({"id":"user.42.-2","group":" Mine "})"));
    EXPECT_EQ(s.presets().back().group, "Mine");
    // Update without groups takes the groups the preset sets from the photo.
    ASSERT_TRUE(
        run("develop.set", R"({"values":{"light.exposure":1.25,"grain.amount":30,"effects.clarity":9}})"));
    // The clarity set above must not get in: the preset was created with light and grain, and the
    // update takes just these groups from the photo.
    ASSERT_TRUE(run("preset.update", R"({"id":"user.42.-2"})"));
    const json::Value& patch = s.presets().back().settings;
    EXPECT_EQ(patch.as_object().size(), 2u);
    EXPECT_EQ(*patch.find("light")->find("exposure"), json::Value(1.25));
    EXPECT_EQ(*patch.find("grain")->find("amount"), json::Value(30.0));
    // A built-in look can be a favourite, and toggles.
    ASSERT_TRUE(run("preset.favorite", R"({"id":"vm.moody"})"));
    // The text "no" is not read as false but counts as left out, so it toggles the favourite off;
    // the next call then sets it on.
    ASSERT_TRUE(run("preset.favorite", R"({"id":"vm.moody","favorite":"no"})"));
    ASSERT_TRUE(run("preset.favorite", R"({"id":"vm.moody","favorite":true})"));
    // The look is found by its id and not by its place in the list.
    EXPECT_TRUE(std::find_if(s.presets().begin(), s.presets().end(), [](auto& p) {
                    return p.id == "vm.moody";
                })->favorite);
    EXPECT_EQ(s.presets().size(), before);
    EXPECT_EQ(s.undo().size(), 1u);  // only the slider change: the preset list has no undo
}

TEST_F(DevelopCommands, PresetAmounts) {
    const PhotoId a = add();
    activate(a);
    struct Row {
        const char* amount;
        double exposure;  // "vm.bright-airy" sets 0.45
    };
    // The amount is a percentage held between 0 and 200: 300 doubles the look's 0.45 to 0.9, -20
    // gives 0, and 50 gives 0.225. The text "50" is no number and counts as left out, which means
    // 100.
    const Row rows[] = {{"300", 0.9}, {"-20", 0.0}, {"\"50\"", 0.45}, {"50", 0.225}, {"100", 0.45}};
    for (const Row& r : rows) {
        // Each row starts from reset settings, so a value left by the row before cannot pass for
        // the result of this one.
        ASSERT_TRUE(run("develop.reset"));
        ASSERT_TRUE(run("preset.apply", fmt::format(R"({{"id":"vm.bright-airy","amount":{}}})", r.amount)));
        EXPECT_NEAR(dev(a).light.exposure, r.exposure, 1e-12) << r.amount;
    }
    const std::size_t undo = s.undo().size();
    const std::string before = snapshot(a);
    ASSERT_TRUE(run("preset.apply", R"({"id":"vm.moody","ids":[]})"));
    // An empty id list still makes a step here, though no photo changes.
    EXPECT_EQ(s.undo().size(), undo + 1);
    EXPECT_EQ(s.undo().back().label, "Preset: Moody");
    EXPECT_EQ(snapshot(a), before);
}

// ---- Versions and history.

TEST_F(DevelopCommands, VersionsAndHistory) {
    const PhotoId a = add();
    activate(a);
    // A fixed clock makes the creation times of the versions comparable as text.
    s.use_clock([] { return std::string("2026-01-31T09:05:07"); });
    ASSERT_TRUE(run("version.create", R"({"name":7})"));
    ASSERT_TRUE(run("version.create", R"({"name":""})"));
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1})"));
    ASSERT_TRUE(run("version.create", R"({"name":"Warm"})"));
    ASSERT_TRUE(run("version.create"));
    auto p = s.catalog().photo(a);
    ASSERT_EQ(p->versions.size(), 4u);
    // The name 7 is no text and counts as left out, so the version gets a numbered name, while an
    // empty text is a name and is kept. The number is the version's place in the list: the fourth
    // one is "Version 4", although only one other has a numbered name.
    EXPECT_EQ(p->versions[0].name, "Version 1");
    EXPECT_EQ(p->versions[1].name, "");
    EXPECT_EQ(p->versions[3].name, "Version 4");
    EXPECT_EQ(p->versions[3].created, "2026-01-31T09:05:07");
    EXPECT_FALSE(p->versions[3].auto_);
    // Indexes truncate toward zero; negative ones are 0.
    ASSERT_TRUE(run("version.rename", R"({"index":1.9,"name":"  Pad  "})"));
    ASSERT_TRUE(run("version.rename", R"({"index":-3,"name":"First"})"));
    // The photo is read again after the commands; the checks must not rest on the record fetched
    // before them.
    p = s.catalog().photo(a);
    EXPECT_EQ(p->versions[1].name, "Pad");
    EXPECT_EQ(p->versions[0].name, "First");
    ASSERT_TRUE(run("version.update", R"({"index":0})"));
    p = s.catalog().photo(a);
    // This version was made before the exposure was changed, so it held 0 until the update wrote
    // the present settings into it.
    EXPECT_EQ(p->versions[0].settings->light.exposure, 1.0);
    EXPECT_EQ(p->versions[0].created, "2026-01-31T09:05:07");
    ASSERT_TRUE(run("version.delete", R"({"index":0})"));
    // Indexes are places in the list: with entry 0 gone, the next version moves up to it.
    EXPECT_EQ(s.catalog().photo(a)->versions[0].name, "Pad");
    // History: clear keeps one step; restore appends.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":2})"));
    ASSERT_TRUE(run("history.clear"));
    ASSERT_EQ(s.catalog().photo(a)->history.size(), 1u);
    EXPECT_EQ(s.catalog().photo(a)->history[0].label, "Cleared History");
    ASSERT_TRUE(run("edit.undo"));
    // Clearing can be undone like any edit, and both earlier steps come back.
    EXPECT_EQ(s.catalog().photo(a)->history.size(), 2u);
    ASSERT_TRUE(run("history.restore", R"({"index":0})"));
    const auto& h = s.catalog().photo(a)->history;
    ASSERT_EQ(h.size(), 3u);
    // Going back to a step does not cut off the later ones: it adds a third, named after the step
    // it restored.
    EXPECT_EQ(h.back().label, "History: Exposure");
    EXPECT_EQ(dev(a).light.exposure, 1.0);
}

// ---- Before/after.

TEST_F(DevelopCommands, BeforeSidePinsAreSessionState) {
    // The before side is pinned per photo for the session and stays out of the catalog, so setting
    // a pin must make no undo step and no queued change, although the commands themselves are
    // journalled.
    const PhotoId a = add();
    activate(a);
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1})"));
    ASSERT_TRUE(run("version.create", R"({"name":"V"})"));
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":2})"));
    ASSERT_TRUE(run("version.create", R"({"name":"V"})"));
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.1,0.1,0.9,0.9]})"));
    // These counts are taken after the preparing edits, so the checks below count just what the
    // before/after commands and the one version deletion add.
    const std::size_t undo = s.undo().size();
    const std::size_t pending = ChangeQueue{s}.size();
    const std::size_t journal = s.command_journal().size();
    const std::string photo = snapshot(a);
    auto before = [&] { return s.before_settings(*s.catalog().photo(a)); };
    // Without a pin the before side shows the import state, whose exposure is 0.
    EXPECT_EQ(before().light.exposure, 0.0);
    EXPECT_EQ(before().crop, dev(a).crop);  // the current framing on both sides
    EXPECT_EQ(text(run("beforeAfter.setBefore")), R"({"before":"custom"})");
    // Leaving out the source pins the photo's present settings.
    EXPECT_EQ(before().light.exposure, 2.0);
    EXPECT_EQ(snapshot(a), photo);  // a pin is no catalog change
    EXPECT_EQ(text(run("beforeAfter.setBefore", R"({"source":"version","name":"V"})")),
              R"({"before":"custom"})");
    EXPECT_EQ(before().light.exposure, 1.0);  // the first of two versions of that name
    ASSERT_TRUE(run("version.delete", R"({"index":0})"));
    EXPECT_EQ(before().light.exposure, 1.0);  // the pin holds its own settings
    ASSERT_TRUE(run("beforeAfter.setBefore", R"({"source":"history","index":0})"));
    EXPECT_EQ(before().light.exposure, 1.0);
    // Besides "import", the source "original" is accepted too and drops the pin, so the reply
    // changes from "custom" to "import".
    EXPECT_EQ(text(run("beforeAfter.setBefore", R"({"source":"original"})")), R"({"before":"import"})");
    EXPECT_EQ(text(run("beforeAfter.copyAfterToBefore")), R"({"before":"custom"})");
    EXPECT_EQ(text(run("beforeAfter.resetBefore")), R"({"before":"import"})");
    EXPECT_EQ(s.undo().size(), undo + 1);  // the version deletion only
    EXPECT_EQ(ChangeQueue{s}.size(), pending + 1);
    // Seven commands ran since the count was taken: four that set the before side, the version
    // deletion, the copy to before and the reset. The one queued change above is the deletion's.
    EXPECT_EQ(s.command_journal().size(), journal + 7);

    // Swap: the import state onto the photo, its settings pinned; a second swap back.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.contrast","value":20})"));
    // Kept as the reference for both swaps: it must first turn up as the pin and then come back
    // onto the photo.
    const develop::DevelopSettings edited = dev(a);
    EXPECT_EQ(text(run("beforeAfter.swap")), R"({"before":"custom"})");
    // A throwaway photo supplies the import defaults to compare with. The crop made earlier must
    // be gone as well, so a swap moves the framing too.
    EXPECT_EQ(dev(a),
              catalog::Photo::make(a, catalog::Source::file("/"), "", "", 1, 1, "").import_defaults());
    EXPECT_EQ(*EditState{s}.custom_before().at(a), edited);
    ASSERT_TRUE(run("beforeAfter.swap"));
    EXPECT_EQ(dev(a), edited);
    // Undoing a swap gives the settings back, not the pin.
    ASSERT_TRUE(run("edit.undo"));
    // The second swap had pinned the import state. Undo puts the photo back to that state but
    // leaves the pin, so photo and pin now hold the same settings.
    EXPECT_EQ(*EditState{s}.custom_before().at(a), develop::DevelopSettings{});
    ASSERT_TRUE(run("beforeAfter.resetBefore"));
    EXPECT_EQ(text(run("beforeAfter.copyBeforeToAfter")), R"({"before":"import"})");
}

// The sliders' typed call against the JSON command as the sliders sent it: the same answer, settings,
// undo step and command journal record (as text), for one pair, pairs given out of key order (the white
// balance applies its temperature first either way), a per-item key, the refusals and no active photo.
TEST(DevelopTypedSet, MatchesTheJsonCommand) {
    using cmd::develop::ControlValues;
    // The list covers one pair, several pairs in and out of order, the same key twice, unknown
    // keys alone and behind a valid one, and no pairs at all. An unknown key behind a valid one
    // must leave the photo alike on both ways.
    const ControlValues cases[] = {
        {{"light.exposure", 0.35}},
        {{"wb.tint", 12.5}, {"wb.temp", 4812.5}},
        {{"grading.shadows.sat", 20.25}, {"grading.shadows.hue", 210.5}},
        {{"light.contrast", -7.5}, {"light.contrast", 9.0}},
        {{"no.such", 1.0}},
        {{"light.exposure", 0.5}, {"no.such", 1.0}},
        {},
    };
    // The parameters a slider built for the JSON road.
    const auto json_of = [](const ControlValues& pairs) {
        json::Value params = json::Value::object();
        // A single pair has to go as `control` and `value`, because the undo step is then labelled
        // with the control's name; sent as `values` it would be "Edit".
        if (pairs.size() == 1) {
            params.set("control", pairs.front().first);
            params.set("value", pairs.front().second);
            return params;
        }
        json::Value values = json::Value::object();
        for (const auto& [key, v] : pairs) values.set(key, v);
        params.set("values", std::move(values));
        return params;
    };
    // Puts the reply or error, the undo labels, the journal records with their parameters and the
    // whole photo into one text, so a single comparison covers every effect.
    const auto outcome = [](const Session& s, PhotoId id, const CommandResult& r) {
        std::string text = r ? json::to_string(*r) : r.error().to_string();
        for (const auto& step : s.undo()) text += " | " + step.label;
        for (const auto& e : s.command_journal()) text += " | " + e.command + " " + json::to_string(e.params);
        return text + " | " + catalog::to_compact(*s.catalog().photo(id));
    };
    // The second round has no active photo, where both ways must refuse with the same text and
    // leave the same traces.
    for (const bool active : {true, false}) {
        for (const auto& pairs : cases) {
            std::string seen[2];
            for (const bool typed : {false, true}) {
                // Each run gets a new session, so ids, undo list and journal start out the same
                // and the two texts can be compared directly.
                Session s;
                PhotoId id = vm::engine::CatalogInPlace{s}.new_photo_id();
                auto p = catalog::Photo::make(id, catalog::Source::file("/p/1.dng"), "x", "dng", 3000, 2000,
                                              "2026-01-01T00:00:00");
                p.kind = catalog::MediaKind::Raw;
                p.as_shot_wb = std::pair{5200.0, 12.0};
                ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
                if (active) vm::engine::BrowserState{s}.select(Selection::single(id));
                const CommandResult r =
                    typed ? cmd::develop::set_values(s, pairs) : s.execute("develop.set", json_of(pairs));
                // The flag is the index: 0 holds the outcome of the JSON command and 1 that of the
                // typed call.
                seen[typed] = outcome(s, id, r);
            }
            EXPECT_EQ(seen[1], seen[0]) << json::to_string(json_of(pairs));
        }
    }
}

}  // namespace
}  // namespace vm::engine
