// The Masking panel's arithmetic and texts, one row per case.

#include <gtest/gtest.h>

#include <algorithm>
#include <develop/controls.hpp>
#include <develop/masks.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>

namespace vm::ui::panels::masking {
namespace {

// Calls the panel's layout, handle and scale arithmetic and its text builders directly, with no
// frame, session or widget involved. Most tests walk a table of inputs and wanted results. Those
// on texts switch the language first, since the builders look it up when called, and set English
// again at the end so that no later test inherits French.
TEST(MaskingRules, TileColumnsFollowTheWidthAndTheWidestLabel) {
    // The cell sizes noted beside the rows agree with a gap of 6 between columns: (260 - 18) / 4
    // is 60.5, (180 - 12) / 3 is 56 and (120 - 6) / 2 is 57. The need is the widest label plus 6,
    // so a label of 50 needs 56. The small label is tried before a column is given up: 56 needs 62
    // and misses the cell of 60, but 50 needs 56 and fits.
    const struct {
        float width, widest_large, widest_small;
        TileLayout want;
    } cases[] = {
        {260, 40, 36, {4, kLabelLarge, 52}},    // cell 60, need 46: the 52-point floor
        {260, 50, 45, {4, kLabelLarge, 56}},    // need 56
        {260, 56, 50, {4, kLabelSmall, 56}},    // need 62 > 60 at 10.5; 56 at 9.5
        {180, 40, 36, {3, kLabelLarge, 52}},    // 4 columns give cells of 40 < 48; 3 of 56
        {180, 52, 49, {3, kLabelSmall, 55}},    // need 58 at 10.5; 55 at 9.5
        {40, 40, 36, {2, kLabelSmall, 24}},     // nothing fits: two of max(17, 24)
        {120, 200, 200, {2, kLabelSmall, 57}},  // nothing fits: half of 114
    };
    for (const auto& c : cases)
        EXPECT_EQ(tile_layout(c.width, c.widest_large, c.widest_small), c.want)
            << c.width << " " << c.widest_large;
}

TEST(MaskingRules, LuminanceHandlesMoveTheNearerOneAndNeverCross) {
    // The nearer handle is chosen first and only then held back by the gap. For 0.5 to 0.505 and a
    // pointer at 0.504, the distances are 0.004 and 0.001, so the high handle moves; 0.504 would
    // be too close to the low one, so it stops at 0.51.
    const struct {
        LumRange before;
        double t;
        LumRange want;
    } cases[] = {
        {{0.2, 0.8}, 0.5, {0.5, 0.8}},  // a tie moves the low handle
        {{0.2, 0.8}, 0.7, {0.2, 0.7}},  // nearer the high one
        {{0.2, 0.8}, 0.1, {0.1, 0.8}},      {{0.4, 0.5}, 0.46, {0.4, 0.46}},
        {{0.5, 0.5}, 0.8, {0.49, 0.5}},      // a tie: the low handle stops 0.01 below the high one
        {{0.5, 0.505}, 0.504, {0.5, 0.51}},  // the high handle stays 0.01 above the low one
        {{0.3, 0.6}, -1.0, {0.0, 0.6}},      // clamped to the bar
        {{0.3, 0.6}, 2.0, {0.3, 1.0}},
    };
    for (const auto& c : cases) {
        const LumRange got = lum_pointer(c.before, c.t);
        EXPECT_NEAR(got.lo, c.want.lo, 1e-12) << c.t;
        EXPECT_NEAR(got.hi, c.want.hi, 1e-12) << c.t;
        // The gap has to hold whatever the case. The small allowance is there because subtracting
        // two rounded doubles can fall just short of it.
        EXPECT_GE(got.hi - got.lo, kLumMinGap - 1e-12);
    }
}

TEST(MaskingRules, SmoothnessAndBrushScales) {
    // The shown value is the mean of the two arguments times 200: 0.1 and 0.3 give 0.2 and so 40,
    // while 0.6 twice would give 120 and is held at 100. smoothness_feather() goes the other way,
    // 50 / 200 = 0.25.
    EXPECT_DOUBLE_EQ(smoothness_shown(0.1, 0.3), 40.0);
    EXPECT_DOUBLE_EQ(smoothness_shown(0.6, 0.6), 100.0) << "clamped";
    EXPECT_DOUBLE_EQ(smoothness_shown(-0.2, 0.0), 0.0) << "clamped";
    EXPECT_DOUBLE_EQ(smoothness_feather(50.0), 0.25);
    EXPECT_FLOAT_EQ(static_cast<float>(0.04f * kBrushSizeScale), 16.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(100.0 / kBrushSizeScale), 0.25f);
}

// Each text in the language the calling thread speaks.
TEST(MaskingRules, TextsInBothLanguages) {
    // The texts are held as functions, not strings, so each is built inside the loop after its
    // language has been set. Strings would all be built with the table, in one language.
    const struct {
        kit::Locale language;
        std::string (*text)();
        const char* want;
    } cases[] = {
        {kit::Locale::En, [] { return sample_count(0); }, "0 samples"},
        {kit::Locale::En, [] { return sample_count(1); }, "1 sample"},
        {kit::Locale::En, [] { return sample_count(5); }, "5 samples"},
        {kit::Locale::Fr, [] { return sample_count(1); }, "1 échantillon"},
        {kit::Locale::Fr, [] { return sample_count(2); }, "2 échantillons"},
        {kit::Locale::En, [] { return duplicate_entry("Sky"); }, "Duplicate \"Sky\""},
        {kit::Locale::Fr, [] { return duplicate_entry("Sky"); }, "Dupliquer « Sky »"},
        {kit::Locale::En, [] { return delete_entry("Sky", true); }, "Delete \"Sky\" (and the mask)"},
        {kit::Locale::En, [] { return delete_entry("Sky", false); }, "Delete \"Sky\""},
        {kit::Locale::Fr, [] { return delete_entry("Sky", true); }, "Supprimer « Sky » (et le masque)"},
        {kit::Locale::Fr, [] { return delete_entry("Sky", false); }, "Supprimer « Sky »"},
    };
    for (const auto& c : cases) {
        kit::i18n::set_language(c.language);
        EXPECT_EQ(c.text(), c.want);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(MaskingRules, ThePanelsHintsAndTheModelTextsHaveTheirFrenchForm) {
    const std::string_view texts[] = {
        "No masks yet. Choose a mask type above.",
        "Click the object to select it · ⌥-click leaves a part out",
        "Click the photo to pick a colour · ⇧-click adds more",
        "e.g. sky · the red car · car, road",
        "Describe what to leave out",
        "Describe what to keep",
        "Describe what to select",
        "Download the SAM 3 Model?",
        "Install the SAM 3 Model",
        "The download didn't work:",
        "A one-time download of about",
        "The SAM 3 download failed: {}",
        "SAM 3 download stopped: it resumes where it left off next time.",
        "Refining the mask's detail…",
    };
    kit::i18n::set_language(kit::Locale::Fr);
    for (const auto text : texts) {
        const std::string_view french = kit::i18n::tr(text);
        // A text that has no French entry would come back unchanged, so a difference proves that
        // the entry exists.
        EXPECT_NE(french, text) << text;
        // A placeholder must be in both forms or in neither; otherwise the value filled in would
        // be lost, or the braces would have nothing to fill them.
        EXPECT_EQ(french.find("{}") != std::string_view::npos, text.find("{}") != std::string_view::npos)
            << text;
    }
    kit::i18n::set_language(kit::Locale::En);
    for (const auto text : texts) EXPECT_EQ(kit::i18n::tr(text), text);
}

TEST(MaskingRules, ComponentTextsKeepKindLabelsEnglish) {
    develop::MaskComponent brush;
    brush.op = develop::MaskOp::Subtract;
    brush.invert = true;
    brush.shape = develop::shape::Brush{};
    develop::MaskComponent prompt;
    prompt.op = develop::MaskOp::Intersect;
    prompt.shape = develop::shape::Prompt{"the red car", std::nullopt, {}, 0.0};
    // A copy of `prompt`, so it also intersects and holds the same description; the only
    // difference is the name, which then takes the place of the quoted text.
    develop::MaskComponent named = prompt;
    named.name = "Car";
    const struct {
        kit::Locale locale;
        // The rows refer to the components above instead of copying them, so those have to outlive
        // the table.
        const develop::MaskComponent& c;
        std::string want;
    } cases[] = {
        {kit::Locale::En, brush, "− Brush (inverted)"},
        {kit::Locale::Fr, brush, "− Brush (inversé)"},
        {kit::Locale::En, prompt, "∩ “the red car”"},
        {kit::Locale::Fr, named, "∩ Car"},
    };
    for (const auto& c : cases) {
        kit::i18n::set_language(c.locale);
        EXPECT_EQ(component_text(c.c), c.want);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(MaskingRules, KindsAdjustmentsAndOverlayModes) {
    EXPECT_EQ(kind_label("prompt"), "Describe");
    EXPECT_EQ(kind_label("radial"), "Radial Gradient");
    EXPECT_EQ(kind_icon("prompt"), kind_icon("subject")) << "the AI selections share an icon";
    EXPECT_EQ(kind_icon("nope"), kEmptyMaskIcon);
    const auto controls = adjustment_controls();
    // The count and the two ends pin the table down, so adding or removing a control means
    // changing this test as well.
    ASSERT_EQ(controls.size(), 17u);
    EXPECT_EQ(controls.front().id, "temp");
    EXPECT_EQ(controls.back().id, "defringe");
    const auto find = [&](std::string_view id) {
        return std::find_if(controls.begin(), controls.end(), [&](const auto& s) { return s.id == id; });
    };
    // Checked before the iterator is used, since an id that is not in the table gives end().
    ASSERT_NE(find("moire"), controls.end());
    EXPECT_EQ(find("moire")->label, "Moiré");
    EXPECT_EQ(find("exposure")->decimals, 2);
    EXPECT_EQ(find("amount"), controls.end()) << "Amount has its own slider after the table";
    EXPECT_EQ(overlay_mode_index("whiteOnBlack"), 4u);
    EXPECT_EQ(overlay_mode_index("colourful"), 0u) << "an unknown mode counts as the colour overlay";
    develop::LocalAdjustments a;
    a.exposure = 1.25;
    EXPECT_DOUBLE_EQ(local_get(a, "exposure"), 1.25);
    // The amount can be read by its id although it is not in the table, and is 100 by default; an
    // unknown id reads as 0 and is no error.
    EXPECT_DOUBLE_EQ(local_get(a, "amount"), 100.0);
    EXPECT_DOUBLE_EQ(local_get(a, "nope"), 0.0);
}

}  // namespace
}  // namespace vm::ui::panels::masking
