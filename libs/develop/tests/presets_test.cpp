/*
 * Checks that presets built from chosen settings groups change a photo as intended, and that group
 * lists and presets survive the trip to and from JSON. Small helpers build a look, a photo and
 * simple masks; the preset tests turn a look into a JSON patch, apply it at one or more strengths
 * and compare the resulting settings. The expected values follow one rule: floats move from the
 * photo towards the preset in proportion to strength, other values switch over at half strength,
 * and masks are added under new ids. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <develop/json.hpp>
#include <develop/presets.hpp>
#include <limits>
#include <string>
#include <vector>

namespace vm::develop {
namespace {

// A parse failure marks the test as failed but does not stop it, because the fatal ASSERT macros
// cannot be used in a function that returns a value. The caller then goes on with a default Value,
// so later mismatches in the same test may only be a result of the first message.
json::Value parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << text << ": " << v.error().to_string();
    return v ? *v : json::Value();
}

// The keys come in the object's own iteration order. Tests compare them with alphabetical literals
// without sorting, so they also pin that order.
std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.as_object()) keys.push_back(k);
    return keys;
}

// Gives each mask the same single Sky component, so two masks built here differ only by id, name
// and amount. That matters for the repeat check, where preset masks are matched by name and
// components.
Mask named_mask(std::uint32_t id, std::string name, double amount = 100.0) {
    Mask m;
    m.id = id;
    m.name = std::move(name);
    m.adjust.amount = amount;
    m.components.push_back(MaskComponent{std::nullopt, MaskOp::Add, false, shape::Sky{}});
    return m;
}

// A preset patch holding light, treatment, a curve and the given masks.
Preset sample_preset(const std::vector<Mask>& masks) {
    DevelopSettings look;
    look.light.exposure = 4.0;
    look.light.contrast = 40.0;
    look.treatment = Treatment::Bw;
    // Two points, against the empty curve of the sample photo, let a test tell from the size alone
    // which side the curve came from.
    look.curve.master = {{0.0, 0.1}, {1.0, 0.9}};
    look.masks = masks;
    // Only these four groups enter the patch. White balance is left out on purpose of the list, so
    // a photo's temperature has to come through unchanged.
    const SettingsGroup groups[] = {SettingsGroup::Light, SettingsGroup::Treatment, SettingsGroup::ToneCurve,
                                    SettingsGroup::Masks};
    return Preset::from_settings("p1", "Look", "User", look, groups);
}

// Exposure 1 and contrast -20 are the starting points of the blend table below; the temperature is
// there to show that values outside a patch stay put.
DevelopSettings sample_photo() {
    DevelopSettings s;
    s.light.exposure = 1.0;
    s.light.contrast = -20.0;
    s.wb.temp = 5000.0;
    return s;
}

TEST(SettingsGroups, Tables) {
    // The two counts belong together: 20 groups less the 4 left out by default gives 16. A new
    // group changes the first number, and the second unless it is left out too.
    EXPECT_EQ(all_settings_groups().size(), 20u);
    const auto copy = default_copy_groups();
    ASSERT_EQ(copy.size(), 16u);
    for (SettingsGroup left_out :
         {SettingsGroup::Crop, SettingsGroup::Masks, SettingsGroup::Spots, SettingsGroup::RedEye})
        EXPECT_EQ(std::find(copy.begin(), copy.end(), left_out), copy.end());
    // The groups compare by enumerator value, so the default list has to follow the order of the
    // enumeration.
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));

    // Every top-level key but "version" and "disabled_sections" is covered by exactly one group.
    std::vector<std::string> covered;
    for (SettingsGroup g : all_settings_groups())
        for (std::string_view k : settings_keys(g)) covered.emplace_back(k);
    // Only the covered keys get sorted below; the expected ones rely on the value tree handing out
    // its keys in order. Since duplicates are kept, a key claimed by two groups fails the
    // comparison just as an unclaimed one does.
    std::vector<std::string> expected = keys_of(to_json(DevelopSettings{}));
    std::erase(expected, "version");
    std::erase(expected, "disabled_sections");
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(covered, expected);
}

TEST(SettingsGroups, ExtractGroups) {
    // Crop is named twice and must not change the result. Two distinct groups yield four keys,
    // since a group may own several top-level keys.
    const SettingsGroup crop_detail[] = {SettingsGroup::Crop, SettingsGroup::Detail, SettingsGroup::Crop};
    EXPECT_EQ(keys_of(presets::extract_groups(sample_photo(), crop_detail)),
              (std::vector<std::string>{"crop", "detail", "enhance", "orientation"}));
    // No groups gives an empty object rather than null, which is the form of patch that leaves
    // settings alone when applied.
    EXPECT_EQ(presets::extract_groups(sample_photo(), {}), json::Value::object());
    const SettingsGroup mixer[] = {SettingsGroup::ColorMixer};
    EXPECT_EQ(keys_of(presets::extract_groups(sample_photo(), mixer)),
              (std::vector<std::string>{"bw_mix", "mixer", "point_colors"}));
}

TEST(Presets, DeepMerge) {
    json::Value target = parse_json(R"({"a":{"x":1,"y":2},"c":[1,2]})");
    // Nested objects merge key by key, so x stays 1 while y goes from 2 to 3. Arrays are replaced
    // whole, and null is stored as a value instead of deleting c.
    presets::deep_merge(target, parse_json(R"({"a":{"y":3},"b":[1],"c":null})"));
    EXPECT_EQ(target, parse_json(R"({"a":{"x":1,"y":3},"b":[1],"c":null})"));
    // A patch that is not an object replaces the whole target, whatever it held.
    presets::deep_merge(target, parse_json("[5]"));
    EXPECT_EQ(target, parse_json("[5]"));
}

TEST(Presets, FullStrengthCopiesTheGroups) {
    DevelopSettings source = sample_photo();
    source.grain = {30.0, 40.0, 60.0, 12345};
    source.vignette.style = VignetteStyle::PaintOverlay;
    source.point_colors.resize(1);
    source.crop.flip_h = true;  // crop is not among the default groups
    const Preset p = Preset::from_settings("id", "name", "group", source, default_copy_groups());
    EXPECT_FALSE(p.favorite);
    EXPECT_FALSE(p.builtin);

    // A strength a hair above 1 has to count as full strength. Blending the contrast instead would
    // give 0 - 20 * (1 + 1e-10) = -20.000000002, which is not the -20 expected.
    const DevelopSettings out = p.apply(DevelopSettings{}, 1.0 + 1e-10);
    DevelopSettings expected = source;
    // The flip was set in the source only, so the target keeps its own unflipped state.
    expected.crop.flip_h = false;
    EXPECT_EQ(out, expected);
}

TEST(Presets, StrengthBlendsNumbersAndSwitchesTheRest) {
    const Preset p = sample_preset({});
    // Exposure runs from 1 to 4 and contrast from -20 to 40. Strength 0.25 gives 1 + 0.25 * 3 =
    // 1.75 and -20 + 0.25 * 60 = -5. Negative strengths move away from the preset: 1 - 3 = -2. The
    // switch to the preset side includes 0.5 itself.
    struct Case {
        double strength;
        double exposure;
        double contrast;
        bool preset_side;  // treatment and curve points taken from the preset
    } cases[] = {
        {0.0, 1.0, -20.0, false},   {0.25, 1.75, -5.0, false},
        {0.5, 2.5, 10.0, true},     {2.0, 5.0, 100.0, true},  // 7 and 100 before clamping
        {-1.0, -2.0, -80.0, false},
    };
    for (const Case& c : cases) {
        const DevelopSettings out = p.apply(sample_photo(), c.strength);
        EXPECT_EQ(out.light.exposure, c.exposure) << c.strength;
        EXPECT_EQ(out.light.contrast, c.contrast) << c.strength;
        EXPECT_EQ(out.treatment, c.preset_side ? Treatment::Bw : Treatment::Color) << c.strength;
        EXPECT_EQ(out.curve.master.size(), c.preset_side ? 2u : 0u) << c.strength;
        EXPECT_EQ(out.wb.temp, 5000.0) << c.strength;  // not in the patch
    }
}

TEST(Presets, ScalePatchValues) {
    // The value a pairs a float with an integer and still blends, to 1 + 0.25 * 2 = 1.5; only n,
    // an integer on both sides, switches. The key q is null below half strength because the base
    // has nothing to offer for it.
    const json::Value base = parse_json(R"({"a":1.0,"b":"x","n":3,"o":{"p":0.0},"l":[1]})");
    const json::Value patch = parse_json(R"({"a":3,"b":"y","n":9,"o":{"p":10.0,"q":true},"l":[2],"z":1.0})");
    // Numbers blend to floats, integer pairs switch, a key missing from the base blends with null.
    EXPECT_EQ(presets::scale_patch(base, patch, 0.25),
              parse_json(R"({"a":1.5,"b":"x","n":3,"o":{"p":2.5,"q":null},"l":[1],"z":null})"));
    EXPECT_EQ(presets::scale_patch(base, patch, 0.5),
              parse_json(R"({"a":2.0,"b":"y","n":9,"o":{"p":5.0,"q":true},"l":[2],"z":1.0})"));
    // The blend would be 1e308 + 3 * (-2e308), beyond the range of a double. JSON has no infinity,
    // so the result is null.
    EXPECT_EQ(presets::scale_patch(parse_json("1e308"), parse_json("-1e308"), 3.0), json::Value());
}

TEST(Presets, GrainAtPartialStrengthApplies) {
    DevelopSettings look;
    // The seed is an integer and must switch. Blended at half strength it would become 7 + 0.5 *
    // 92 = 53.0, a float, which a u32 member refuses, and settings that cannot be read back drop
    // the whole preset.
    look.grain = {50.0, 75.0, 50.0, 99};
    const SettingsGroup groups[] = {SettingsGroup::Grain};
    const Preset p = Preset::from_settings("g", "Grain", "User", look, groups);
    DevelopSettings photo;
    photo.grain.seed = 7;

    const DevelopSettings half = p.apply(photo, 0.5);
    EXPECT_EQ(half.grain.amount, 25.0);
    EXPECT_EQ(half.grain.size, 50.0);
    EXPECT_EQ(half.grain.seed, 99u);
    // Below half strength the amount still moves, 0.2 * 50 = 10, while the seed stays with the
    // photo.
    const DevelopSettings little = p.apply(photo, 0.2);
    EXPECT_EQ(little.grain.amount, 10.0);
    EXPECT_EQ(little.grain.seed, 7u);
}

TEST(Presets, EmptyPatchOnlyClamps) {
    DevelopSettings s = sample_photo();
    // Above the upper limit of 5, so the clamp shows even though the patch holds nothing.
    s.light.exposure = 9.0;
    s.point_colors.resize(1);
    s.point_colors[0].hue_shift = 500.0;  // per-item values are not clamped here
    DevelopSettings expected = s;
    expected.light.exposure = 5.0;
    EXPECT_EQ(presets::apply_partial(s, json::Value::object(), 1.0), expected);
    // With no patch there is nothing to scale, so a partial strength gives the same result as full
    // strength.
    EXPECT_EQ(presets::apply_partial(s, json::Value::object(), 0.3), expected);
    // A patch that cannot be read back keeps the input settings, clamped as well.
    EXPECT_EQ(presets::apply_partial(s, parse_json(R"({"light":{"exposure":"bright"}})"), 1.0), expected);
}

TEST(Presets, MasksAddedOnceWithFreshIdsAndScaledAmounts) {
    const Preset p = sample_preset({named_mask(1, "Sky", 150.0), named_mask(2, "Other", 40.0)});
    DevelopSettings photo = sample_photo();
    // The highest id in use is 7, so the two added masks become 8 and 9. Their own ids, 1 and 2,
    // are dropped; keeping 1 would clash with the photo's first mask.
    photo.masks = {named_mask(1, "Mine"), named_mask(7, "Mine too")};

    // Mask amounts scale from zero instead of blending with the photo, and stay within 0 to 200:
    // 150 * 2 = 300 becomes 200, 40 * 2 = 80 fits, and a negative strength gives 0. Even at 0 the
    // masks are still added.
    struct Case {
        double strength;
        double sky_amount;
        double other_amount;
    } cases[] = {
        {1.0, 150.0, 40.0}, {2.0, 200.0, 80.0}, {0.5, 75.0, 20.0}, {0.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}};
    for (const Case& c : cases) {
        const DevelopSettings out = p.apply(photo, c.strength);
        ASSERT_EQ(out.masks.size(), 4u) << c.strength;
        // The photo's masks stay first and keep their own amount of 100 at each strength.
        EXPECT_EQ(out.masks[0], photo.masks[0]);
        EXPECT_EQ(out.masks[1], photo.masks[1]);
        EXPECT_EQ(out.masks[2].name, "Sky");
        EXPECT_EQ(out.masks[2].id, 8u);
        EXPECT_EQ(out.masks[2].adjust.amount, c.sky_amount) << c.strength;
        EXPECT_EQ(out.masks[3].id, 9u);
        EXPECT_EQ(out.masks[3].adjust.amount, c.other_amount) << c.strength;
        // Applied again, every preset mask matches one by name and components.
        EXPECT_EQ(p.apply(out, c.strength).masks, out.masks) << c.strength;
    }
}

TEST(Presets, MaskIdsNeverWrapOntoIdsInUse) {
    const Preset p = sample_preset({named_mask(5, "A"), named_mask(6, "B")});
    DevelopSettings photo;
    // Counting on from the largest id would wrap to 0 and then reach 1, which is taken. The
    // expected ids are the lowest unused ones from 1 up.
    photo.masks = {named_mask(1, "Mine"), named_mask(std::numeric_limits<std::uint32_t>::max(), "Top")};
    const DevelopSettings out = p.apply(photo, 1.0);
    ASSERT_EQ(out.masks.size(), 4u);
    EXPECT_EQ(out.masks[2].id, 2u);
    EXPECT_EQ(out.masks[3].id, 3u);
}

TEST(Presets, UnreadableMasksSkippedAndEmptyMaskListReplaces) {
    Preset p = sample_preset({named_mask(1, "Sky")});
    // The lookup succeeds because the sample preset includes the masks group. The string entry is
    // skipped while Sky is still added, making two masks with the photo's own.
    p.settings.find("masks")->push_back(json::Value("not a mask"));
    DevelopSettings photo;
    photo.masks = {named_mask(3, "Mine")};
    EXPECT_EQ(p.apply(photo, 1.0).masks.size(), 2u);

    // An empty mask list is treated like any other value that switches: from half strength on it
    // clears the photo's masks, and below that it leaves them.
    const Preset none = sample_preset({});
    EXPECT_TRUE(none.apply(photo, 0.5).masks.empty());
    EXPECT_EQ(none.apply(photo, 0.4).masks, photo.masks);
}

// ---- JSON ----

TEST(PresetJson, GroupLists) {
    // Names match by exact case, a one-key object with a null value stands for its name, and
    // repeated groups are kept in the order given.
    struct Case {
        const char* text;
        const char* result;  // names joined by spaces, or the error
    } cases[] = {
        {R"(["light","toneCurve"])", "light toneCurve"},
        {R"(["masks",{"spots":null},"masks"])", "masks spots masks"},
        {"[]", ""},
        {R"(["Light"])",
         "unknown variant `Light`, expected one of `profile`, `treatment`, `whiteBalance`, `light`, "
         "`toneCurve`, "
         "`color`, `colorMixer`, `colorGrading`, `effects`, `vignette`, `grain`, `detail`, `optics`, "
         "`geometry`, "
         "`crop`, `masks`, `spots`, `redEye`, `lensBlur`, `calibration`"},
        {R"("light")", R"(invalid type: string "light", expected a sequence)"},
        {"5", "invalid type: integer `5`, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected string or map"},
        {R"([{"masks":1}])", "invalid type: integer `1`, expected unit"},
        {R"([{"masks":null,"spots":null}])", "invalid value: map, expected map with a single key"},
    };
    for (const Case& c : cases) {
        const auto r = settings_groups_from_json(parse_json(c.text));
        std::string got;
        if (r) {
            // The separator is chosen before the append takes place, so the first name gets none.
            for (SettingsGroup g : *r) got += (got.empty() ? "" : " ") + std::string(group_name(g));
        } else {
            got = r.error().message;
        }
        EXPECT_EQ(got, c.result) << c.text;
    }
    const SettingsGroup groups[] = {SettingsGroup::WhiteBalance, SettingsGroup::LensBlur,
                                    SettingsGroup::WhiteBalance};
    EXPECT_EQ(json::to_string(to_json(groups)), R"(["whiteBalance","lensBlur","whiteBalance"])");
}

TEST(PresetJson, Reading) {
    // In array form the first four elements are required and the two flags may be left off. In an
    // object an unknown key such as version is ignored, a wrong type is reported before a missing
    // id, and of several missing fields the first declared one is named.
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    } cases[] = {
        {R"({"id":"a","name":"b","group":"c","settings":{},"version":2})", ""},
        {R"({"id":"a","name":"b","group":"c","settings":null})", ""},
        {R"(["a","b","c",{}])", ""},
        {R"(["a","b","c",{},true,true])", ""},
        {R"(["a","b","c"])", "invalid length 3, expected struct Preset with 6 elements"},
        {R"(["a","b","c",{},true,true,1])", "invalid length 7, expected fewer elements in array"},
        {R"({"id":"a","name":"b","group":"c","settings":{},"favorite":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"name":5,"group":"c","settings":{}})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"b","group":"c"})", "missing field `id`"},
        {R"({"id":"a","name":"b","group":"c"})", "missing field `settings`"},
        {"5", "invalid type: integer `5`, expected struct Preset"},
    };
    for (const Case& c : cases) {
        const auto r = preset_from_json(parse_json(c.text));
        // A successful read counts as an empty message, so one column covers both outcomes.
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
    }

    const auto defaults =
        preset_from_json(parse_json(R"({"id":"a","name":"b","group":"c","settings":{"x":1}})"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, (Preset{"a", "b", "c", parse_json(R"({"x":1})"), false, false}));
    // Null settings are kept as null instead of turning into an empty object. The fifth element is
    // favorite; builtin, the sixth, falls back to false.
    const auto flagged = preset_from_json(parse_json(R"(["a","b","c",null,true])"));
    ASSERT_TRUE(flagged);
    EXPECT_TRUE(flagged->settings.is_null());
    EXPECT_TRUE(flagged->favorite);
    EXPECT_FALSE(flagged->builtin);

    // One bad entry fails the whole list; the valid first preset is not returned.
    const auto list = presets_from_json(parse_json(
        R"([{"id":"a","name":"b","group":"c","settings":{}},{"id":"a","group":"c","settings":{}}])"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "missing field `name`");
    EXPECT_EQ(presets_from_json(parse_json("{}")).error().message, "invalid type: map, expected a sequence");
    const auto two = presets_from_json(parse_json(R"([["a","b","c",{}],["d","e","f",{}]])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].id, "d");

    // The object form written reads back as the same preset.
    const Preset p = sample_preset({named_mask(1, "Sky")});
    const auto back = preset_from_json(to_json(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace vm::develop
