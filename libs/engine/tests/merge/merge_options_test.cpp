/*
 * Feeds JSON parameters to parse and checks the resulting options and flags, or the exact text of
 * the refusal. The command name selects the merge kind, and the same parameters are then read into
 * nested option groups. Two policies are pinned down here: an unusable `deghost` or `projection`
 * refuses the whole command, while a number or flag of the wrong type silently falls back to its
 * default. The tables compare whole error strings, so rewording a message in parse breaks them.
 */
#include <gtest/gtest.h>

#include <engine/merge/merge_options.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::engine::merge {
namespace {

using ::vm::merge::hdr::Deghost;
using ::vm::merge::pano::Projection;

// Text that is not JSON fails here, with the text in the message, so a typo in a test is not
// mistaken for a refusal by parse. The default value returned then keeps the caller running.
json::Value params(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

TEST(MergeOptions, Defaults) {
    const auto p = parse("merge.hdrPanorama", params("{}"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->options.kind, MergeKind::HdrPanorama);
    EXPECT_TRUE(p->options.hdr.align);
    EXPECT_EQ(p->options.hdr.deghost, Deghost::None);
    EXPECT_EQ(p->options.pano.projection, Projection::Auto);
    EXPECT_EQ(p->options.pano.boundary_warp, 0.0);
    EXPECT_EQ(p->options.pano.max_megapixels, 40.0);
    EXPECT_FALSE(p->options.pano.auto_crop);
    EXPECT_FALSE(p->options.pano.fill_edges);
    EXPECT_EQ(p->options.bracket, 0u);
    EXPECT_TRUE(p->flags.auto_settings);
    EXPECT_FALSE(p->flags.stack);
    EXPECT_FALSE(p->flags.show_overlay);
    EXPECT_EQ(parse("merge.hdr", params("{}"))->options.kind, MergeKind::Hdr);
    EXPECT_EQ(parse("merge.panorama", params("{}"))->options.kind, MergeKind::Panorama);
}

TEST(MergeOptions, ValuesAndRefusals) {
    // Variant names are case-sensitive, and a variant may also be written as a map with one key
    // and a null value. An explicit null is refused, not treated as absent. Both parameters are
    // checked even for a command that may not need them: a panorama refuses a bad `deghost`, an
    // HDR merge a bad `projection`. When both are bad, the error names `deghost`.
    const struct {
        const char* command;
        const char* json;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"merge.hdr", R"({"deghost":"High"})",
         "invalid parameters for `merge.hdr`: deghost: unknown variant `High`, expected one of `none`, "
         "`low`, "
         "`medium`, `high`"},
        {"merge.hdr", R"({"deghost":{"high":null}})", nullptr},
        {"merge.hdr", R"({"deghost":{"low":null,"high":null}})",
         "invalid parameters for `merge.hdr`: deghost: invalid value: map, expected map with a single key"},
        {"merge.hdr", R"({"deghost":3})",
         "invalid parameters for `merge.hdr`: deghost: invalid type: integer `3`, expected string or map"},
        {"merge.hdr", R"({"deghost":null})",
         "invalid parameters for `merge.hdr`: deghost: invalid type: null, expected string or map"},
        {"merge.panorama", R"({"deghost":"sometimes"})",
         "invalid parameters for `merge.panorama`: deghost: unknown variant `sometimes`, expected one of "
         "`none`, "
         "`low`, `medium`, `high`"},
        {"merge.hdr", R"({"projection":"fisheye"})",
         "invalid parameters for `merge.hdr`: projection: unknown variant `fisheye`, expected one of `auto`, "
         "`spherical`, `cylindrical`, `perspective`"},
        {"merge.hdr", R"({"deghost":"bad","projection":"bad"})",
         "invalid parameters for `merge.hdr`: deghost: unknown variant `bad`, expected one of `none`, `low`, "
         "`medium`, `high`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto p = parse(c.command, params(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(p);
        } else {
            // This must be an ASSERT, since error() is read next and an accepted row has none.
            ASSERT_FALSE(p);
            EXPECT_EQ(p.error().to_string(), c.error);
        }
    }
    // The table only shows that the map form is accepted; this shows that it selects the same
    // variant as the plain string would. Any content other than null, such as the 1 below, is
    // refused.
    EXPECT_EQ(parse("merge.hdr", params(R"({"deghost":{"high":null}})"))->options.hdr.deghost, Deghost::High);
    EXPECT_FALSE(parse("merge.hdr", params(R"({"deghost":{"high":1}})")));
}

TEST(MergeOptions, NumbersAndFlagsOfTheWrongTypeTakeDefaults) {
    // A warp is clamped to 0 to 100, so -5 gives 0 and 250 gives 100, whereas `maxMegapixels`
    // passes through unclamped and -10 stays -10. A bracket must be a non-negative JSON integer:
    // 3.0 counts as a fractional number and gives 0, just like -1 and "3".
    const struct {
        const char* json;
        double warp;
        double megapixels;
        std::uint64_t bracket;
        bool align;
    } cases[] = {
        {R"({"boundaryWarp":-5})", 0, 40, 0, true},
        {R"({"boundaryWarp":250})", 100, 40, 0, true},
        {R"({"boundaryWarp":"50"})", 0, 40, 0, true},
        {R"({"boundaryWarp":37.5,"align":false})", 37.5, 40, 0, false},
        {R"({"align":"false"})", 0, 40, 0, true},
        {R"({"maxMegapixels":0})", 0, 0, 0, true},
        {R"({"maxMegapixels":-10})", 0, -10, 0, true},
        {R"({"bracket":3})", 0, 40, 3, true},
        {R"({"bracket":3.0})", 0, 40, 0, true},
        {R"({"bracket":-1})", 0, 40, 0, true},
        {R"({"bracket":"3"})", 0, 40, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto p = parse("merge.hdrPanorama", params(c.json));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->options.pano.boundary_warp, c.warp);
        EXPECT_EQ(p->options.pano.max_megapixels, c.megapixels);
        EXPECT_EQ(p->options.bracket, c.bracket);
        EXPECT_EQ(p->options.hdr.align, c.align);
    }
    // "bracket" is read for HDR panoramas only.
    EXPECT_EQ(parse("merge.hdr", params(R"({"bracket":3})"))->options.bracket, 0u);
    // The first two values differ from their defaults, which proves that they are read. The number
    // 1 is not a boolean, so `showOverlay` stays false.
    const auto flags = parse("merge.hdr", params(R"({"autoSettings":false,"stack":true,"showOverlay":1})"));
    EXPECT_FALSE(flags->flags.auto_settings);
    EXPECT_TRUE(flags->flags.stack);
    EXPECT_FALSE(flags->flags.show_overlay);
}

}  // namespace
}  // namespace vm::engine::merge
