/*
 * Runs the face naming, person, suggestion and evaluation commands against a demo session and
 * checks their JSON replies, error texts and effects on the catalog. A fixture gives each session
 * test its own session and temporary folder. A typical test writes regions straight into the
 * catalog, turns recognition on with a small test network, puts hand-made unit vectors into the
 * face index and then runs a command. Because the vectors are chosen along known axes, the
 * expected order and best match can be worked out by hand. Two table tests call the name and
 * capture time parsers directly, without a session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <limits>

#include "../denoise/model_folder.hpp"
#include "../run_command.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"
#include "session/browser_state.hpp"

namespace {

using vm::catalog::PhotoId;
using vm::engine::Session;
using vm::engine::test_commands::error_of;
using vm::engine::test_commands::run;
namespace test_json = vm::test_json;
using vm::geom::Rect;
namespace json = vm::json;
namespace fr = vm::engine::cmd::face_recognize;
namespace ef = vm::engine::faces;

// Leaving out `name` gives a region without a name, which the commands tell apart from one named
// with the empty string.
vm::meta::Region region(Rect r, std::optional<std::string> name = std::nullopt,
                        vm::meta::RegionKind kind = vm::meta::RegionKind::face()) {
    vm::meta::Region out;
    out.rect = r;
    out.kind = kind;
    out.name = std::move(name);
    return out;
}

// A unit vector of the test network's length pointing mostly along axis `a`, tilted towards `b`.
std::vector<float> unit(std::size_t a, std::size_t b = 0, float tilt = 0.0F) {
    std::vector<float> v(static_cast<std::size_t>(face_test::kDim), 0.0F);
    v[a] = 1.0F;
    // Adding instead of assigning keeps the defaults harmless: `unit(0)` adds 0 to its own axis.
    // `unit(0, 1, 0.2F)` becomes (1, 0.2) divided by the root of 1.04, about (0.981, 0.196), so
    // its cosine is 0.981 with `unit(0)` and 0.196 with `unit(1)`.
    v[b] += tilt;
    float norm = 0.0F;
    for (float x : v) norm += x * x;
    for (float& x : v) x /= std::sqrt(norm);
    return v;
}

// `tmp` is declared before `s`, so the session is destroyed first and its folder outlives it.
struct FaceNames : ::testing::Test {
    denoise_test::Folder tmp;
    std::unique_ptr<Session> s = Session::with_demo();
    std::vector<PhotoId> ids;

    void SetUp() override {
        // Set before a test runs its first command, so models are looked for and installed under
        // the temporary folder.
        ef::state(*s).models_dir = tmp.path / "models";
        s->use_clock([] { return std::string("2026-01-31T09:05:07"); });
        // `ids` follows the catalog's own iteration order. The tests that expect photo order rely
        // on `ids[0]` coming before `ids[1]`, and so on.
        for (const auto& entry : s->catalog().photos) ids.push_back(entry.first);
        // The tests index `ids` without checking, so a short demo catalog has to stop them here.
        ASSERT_GE(ids.size(), 6U);
    }
    // Replaces the photo's whole region list and keeps its other metadata. It goes through
    // `apply_system`, which adds no undo step; the undo counts in NameFacesInOneStep depend on
    // that. A region's position in the list is the `index` that the commands take.
    void set_regions(PhotoId id, std::vector<vm::meta::Region> regions) {
        vm::catalog::Meta meta = s->catalog().photo(id)->meta;
        meta.regions = std::move(regions);
        ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetMeta{id, std::move(meta)}));
    }
    const vm::meta::Region& at(PhotoId id, std::size_t i) const {
        return s->catalog().photo(id)->meta.regions.at(i);
    }
    // Recognition on with the test network; the index then holds what the test puts in.
    void recognition_on() {
        const auto file = tmp.path / "net.onnx";
        denoise_test::write_file(file, face_test::embedder_bytes());
        // `json::to_string` quotes and escapes the path, so backslashes in a Windows path still
        // give valid JSON.
        run(*s, "faces.models.install",
            "{\"acknowledged\":true,\"path\":" + json::to_string(json::Value(file.string())) + "}");
        ASSERT_TRUE(fr::indexing::current_with(*s, "faces.unnamed", true));
        // UnnamedChainsAndSuggestions and PersonAndLookAlikes run commands with recognition off
        // just before this helper. With the old copy in place, their next call could still answer
        // `ready: false`.
        ef::state(*s).enabled_read_at.reset();  // the settings copy of an earlier call is up to a second old
    }
    // Takes no region index, so a vector belongs to a face through photo and rectangle. Pass
    // exactly the rectangle given to `set_regions`. The same rectangle also serves as the view
    // argument.
    void embed(PhotoId id, Rect r, std::vector<float> e) {
        ef::state(*s).index.insert_with_view(id, r, std::move(e), r);
    }
};

TEST(FaceNameParam, Table) {
    const std::string c200(200, 'x');
    // The outer optional tells refused from accepted, the inner one tells a cleared name from a
    // given one. Blanks are trimmed at both ends, including the tab and U+3000, and a name of
    // blanks alone clears. A control character inside the text is refused, while the no-break
    // space U+00A0 is kept. The limit counts characters, not bytes: 199 x and one é take 201 bytes
    // in UTF-8 and still pass as 200 characters.
    const struct {
        std::string params;
        std::optional<std::optional<std::string>> name;  // none: refused
    } rows[] = {
        {"{}", std::optional<std::string>()},
        {R"({"name":null})", std::optional<std::string>()},
        {R"({"name":"  \t "})", std::optional<std::string>()},
        {R"({"name":"\t Marie Curie \u3000"})", std::optional<std::string>("Marie Curie")},
        {"{\"name\":\"" + c200 + "\"}", std::optional<std::string>(c200)},
        {"{\"name\":\"" + c200 + "x\"}", std::nullopt},
        {"{\"name\":\"" + std::string(199, 'x') + "\u00e9\"}",
         std::optional<std::string>(std::string(199, 'x') + "\u00e9")},
        {R"({"name":"Marie\tCurie"})", std::nullopt},
        {R"({"name":"Ma\u0085rie"})", std::nullopt},
        {R"({"name":"Marie\u007f"})", std::nullopt},
        {R"({"name":"Marie\u00a0Curie"})", std::optional<std::string>("Marie\u00a0Curie")},
        {R"({"name":3})", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto got = fr::name_param(test_json::parse(r.params), "faces.setName");
        // Stops at the first row that differs, since the comparison below reads both optionals.
        ASSERT_EQ(got.has_value(), r.name.has_value()) << r.params;
        if (got) {
            EXPECT_EQ(*got, *r.name) << r.params;
        }
    }
    EXPECT_EQ(fr::name_param(test_json::parse(R"({"name":3})"), "faces.setName").error().to_string(),
              "invalid parameters for `faces.setName`: `name` must be text or null");
    // JSON has no NaN, so such a coordinate is written as null. The keys come out in alphabetical
    // order, which is why `x1` precedes `y0` although the rectangle is given as x0, y0, x1, y1.
    EXPECT_EQ(json::to_string(fr::rect_json({0.25, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.5})),
              R"({"x0":0.25,"x1":1.0,"y0":null,"y1":0.5})");
}

TEST_F(FaceNames, NameFacesInOneStep) {
    vm::meta::Region detected = region({0.1, 0.1, 0.2, 0.2});
    detected.description = "Detected by YuNet 2023mar";
    set_regions(ids[0],
                {detected, region({0.3, 0.3, 0.4, 0.4}, std::nullopt, vm::meta::RegionKind::focus())});
    set_regions(ids[1], {region({0.5, 0.5, 0.6, 0.6}, "Someone")});

    // Ids have to be JSON integers: both "1" and 5.0 are refused, and the message names the
    // failing element. Index 7 is beyond the two regions of `ids[0]`. The last row has a bad name
    // and an empty list, and the name is what gets reported.
    const struct {
        std::string params;
        std::string error;
    } refusals[] = {
        {R"({"name":"A"})", "missing `faces`"},
        {R"({"name":"A","faces":{}})", "`faces` must be an array, not {}"},
        {R"({"name":"A","faces":[{"photo":1,"index":0},{"photo":"1","index":0}]})",
         R"(`faces[1].photo` must be a photo id, not "1")"},
        {R"({"name":"A","faces":[{"photo":5.0,"index":0}]})", "`faces[0].photo` must be a photo id, not 5.0"},
        {R"({"name":"A","faces":[{"photo":)" + std::to_string(ids[0].value) + R"(}]})",
         "each face needs a `photo` and an `index`"},
        {R"({"name":"A","faces":[{"photo":)" + std::to_string(ids[0].value) + R"(,"index":7}]})",
         "none of those faces exist"},
        {R"({"name":"A\u0001","faces":[]})", "a name is at most 200 characters, without control characters"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(error_of(*s, "faces.nameFaces", r.params),
                  "invalid parameters for `faces.nameFaces`: " + r.error);
    // A photo that the catalog does not hold is refused by the photo gate.
    EXPECT_EQ(error_of(*s, "faces.nameFaces", R"({"name":"A","faces":[{"photo":999999,"index":0}]})"),
              "no such photo PhotoId(999999)");
    const std::string face = R"({"photo":)" + std::to_string(ids[0].value) + R"(,"index":7})";
    std::string many = R"({"name":"A","faces":[)";
    // Repeats one and the same face, so the limit applies to the entries sent, not to the distinct
    // faces among them.
    for (int i = 0; i < 5'001; ++i) many += std::string(i ? "," : "") + face;
    EXPECT_EQ(error_of(*s, "faces.nameFaces", many + "]}"),
              "invalid parameters for `faces.nameFaces`: at most 5000 faces at a time");
    // 5000 is allowed (and then checked element by element).
    many = R"({"name":"A","faces":[)";
    for (int i = 0; i < 5'000; ++i) many += std::string(i ? "," : "") + face;
    EXPECT_EQ(error_of(*s, "faces.nameFaces", many + "]}"),
              "invalid parameters for `faces.nameFaces`: none of those faces exist");

    // Taken after the refusals and the direct catalog writes, so the differences below count only
    // successful naming commands.
    const std::size_t steps = s->undo().size();
    const std::string p0 = std::to_string(ids[0].value);
    const std::string p1 = std::to_string(ids[1].value);
    // Five entries: face 0 of the first photo twice, its focus region, an index that does not
    // exist, and the face already named "Someone". Entries that cannot be named do not fail the
    // call as long as some other one can. An existing name is overwritten.
    const json::Value named =
        run(*s, "faces.nameFaces",
            R"({"name":"  Marie Curie ","faces":[{"photo":)" + p0 + R"(,"index":0},{"photo":)" + p0 +
                R"(,"index":0},{"photo":)" + p0 + R"(,"index":1},{"photo":)" + p0 +
                R"(,"index":7},{"photo":)" + p1 + R"(,"index":0}]})");
    // `named` is not the number of distinct faces changed: two faces get the name here, yet the
    // reply says 3. `photos` counts the two photos touched.
    EXPECT_EQ(json::to_string(named), R"({"name":"Marie Curie","named":3,"photos":2})");
    // Two photos changed, but a single undo step takes both back.
    EXPECT_EQ(s->undo().size(), steps + 1);
    EXPECT_EQ(at(ids[0], 0).name, "Marie Curie");
    EXPECT_FALSE(at(ids[0], 0).description);  // the detector's description goes with a name
    EXPECT_FALSE(at(ids[0], 1).name);         // a focus region is passed over
    EXPECT_EQ(at(ids[1], 0).name, "Marie Curie");

    // Clearing keeps a detector's description.
    detected.name = "X";
    set_regions(ids[2], {detected});
    const json::Value cleared =
        run(*s, "faces.nameFaces",
            R"({"name":"  ","faces":[{"photo":)" + std::to_string(ids[2].value) + R"(,"index":0}]})");
    EXPECT_TRUE(cleared.find("name")->is_null());
    EXPECT_FALSE(at(ids[2], 0).name);
    EXPECT_EQ(at(ids[2], 0).description, "Detected by YuNet 2023mar");
    // Only the clearing added a step; the `set_regions` call before it did not.
    EXPECT_EQ(s->undo().size(), steps + 2);
    EXPECT_TRUE(run(*s, "edit.undo", "{}").is_object());
    EXPECT_EQ(at(ids[2], 0).name, "X");
}

TEST_F(FaceNames, SetName) {
    set_regions(ids[0], {region({0.1, 0.1, 0.2, 0.2}),
                         region({0.3, 0.3, 0.4, 0.4}, std::nullopt, vm::meta::RegionKind::pet())});
    const std::string p0 = std::to_string(ids[0].value);
    // The photo has two regions, so 2 is the first index past the end. Written as 2.0 it already
    // fails as a number, before the region is looked up.
    const struct {
        std::string params;
        std::string error;
    } refusals[] = {
        {R"({"id":)" + p0 + "}", "missing or invalid `index`"},
        {R"({"id":)" + p0 + R"(,"index":2.0})", "missing or invalid `index`"},
        {R"({"id":)" + p0 + R"(,"index":2,"name":"A"})", "no such region"},
        {R"({"id":)" + p0 + R"(,"index":0,"name":[]})", "`name` must be text or null"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(error_of(*s, "faces.setName", r.params),
                  "invalid parameters for `faces.setName`: " + r.error);
    EXPECT_EQ(error_of(*s, "faces.setName", R"({"id":999999,"index":0})"), "no such photo PhotoId(999999)");
    EXPECT_EQ(json::to_string(run(*s, "faces.setName", R"({"id":)" + p0 + R"(,"index":1,"name":"Rex"})")),
              R"({"id":)" + p0 + R"(,"index":1,"name":"Rex"})");
    EXPECT_EQ(at(ids[0], 1).name, "Rex");  // any kind of region can be named
    EXPECT_EQ(s->undo().back().label, "Name Face");
    // Leaving `name` out clears it, just as null does, and the undo label changes accordingly.
    run(*s, "faces.setName", R"({"id":)" + p0 + R"(,"index":1})");
    EXPECT_FALSE(at(ids[0], 1).name);
    EXPECT_EQ(s->undo().back().label, "Clear Face Name");

    // A session without the demo catalog: a call that gives no `id` ends in "no photo", not in the
    // "no such photo" error of an unknown id.
    Session empty;
    EXPECT_EQ(error_of(empty, "faces.setName", R"({"index":0})"),
              "invalid parameters for `faces.setName`: no photo");
}

TEST_F(FaceNames, UnnamedChainsAndSuggestions) {
    // Recognition off: photo and region order, nothing ready.
    const Rect a{0.1, 0.1, 0.2, 0.2};
    const Rect b{0.3, 0.3, 0.4, 0.4};
    set_regions(ids[0], {region(a), region(b, "")});  // an empty name counts as named
    set_regions(ids[1], {region(a), region(b)});
    set_regions(ids[2], {region(a), region(b, "Marie"), region({0.5, 0.5, 0.6, 0.6}, "Pierre")});
    set_regions(ids[3], {region(a)});
    // A limit of -1 does not shorten the list, as all five faces are compared below, whereas a
    // limit of 0 still returns one face.
    json::Value out = run(*s, "faces.unnamed", R"({"limit":-1})");
    EXPECT_EQ(out.find("total")->as_u64(), 5U);
    EXPECT_FALSE(out.find("ready")->as_bool());
    EXPECT_FALSE(out.find("ordered")->as_bool());
    // Copies the numbers out of the reply, so the result stays valid when `out` is assigned again.
    const auto order = [&](const json::Value& v) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> o;
        for (const auto& f : v.find("faces")->as_array())
            o.emplace_back(f.find("photo")->as_u64(), f.find("index")->as_u64());
        return o;
    };
    using Order = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(
        order(out),
        (Order{
            {ids[0].value, 0}, {ids[1].value, 0}, {ids[1].value, 1}, {ids[2].value, 0}, {ids[3].value, 0}}));
    EXPECT_EQ(run(*s, "faces.unnamed", R"({"limit":0})").find("faces")->as_array().size(), 1U);

    recognition_on();
    // `ready` follows from recognition being on, `ordered` from having vectors to sort by; the two
    // change separately.
    out = run(*s, "faces.unnamed", "{}");
    EXPECT_TRUE(out.find("ready")->as_bool());
    EXPECT_FALSE(out.find("ordered")->as_bool());  // nothing embedded yet

    // Embedded: ids[0]/0 along axis 0, ids[1]/1 the same as ids[0]/0, ids[3]/0 along axis 1 close to
    // Pierre; Marie along axis 0. ids[1]/0 is not embedded.
    embed(ids[0], a, unit(0));
    embed(ids[1], b, unit(0));
    embed(ids[3], a, unit(1, 2, 0.1F));
    embed(ids[2], b, unit(0, 3, 0.05F));
    embed(ids[2], {0.5, 0.5, 0.6, 0.6}, unit(1));
    out = run(*s, "faces.unnamed", "{}");
    EXPECT_TRUE(out.find("ordered")->as_bool());
    // The list starts with the first embedded face and goes on to its twin, so `ids[1]/1` comes
    // ahead of `ids[1]/0`. The unrelated `ids[3]/0` follows. Faces without a vector, `ids[1]/0`
    // and `ids[2]/0`, close the list in photo order and get no suggestion.
    EXPECT_EQ(
        order(out),
        (Order{
            {ids[0].value, 0}, {ids[1].value, 1}, {ids[3].value, 0}, {ids[1].value, 0}, {ids[2].value, 0}}));
    const auto& faces = out.find("faces")->as_array();
    EXPECT_EQ(faces[0].find("suggestion")->find("name")->as_string(), "Marie");
    EXPECT_EQ(faces[1].find("suggestion")->find("name")->as_string(), "Marie");
    EXPECT_EQ(faces[2].find("suggestion")->find("name")->as_string(), "Pierre");
    EXPECT_TRUE(faces[3].find("suggestion")->is_null());
    EXPECT_TRUE(faces[4].find("suggestion")->is_null());
    // Only the faces that can be returned get suggestions.
    out = run(*s, "faces.unnamed", R"({"limit":1})");
    EXPECT_EQ(out.find("faces")->as_array().size(), 1U);
    EXPECT_EQ(out.find("total")->as_u64(), 5U);
}

TEST_F(FaceNames, PersonAndLookAlikes) {
    const Rect a{0.1, 0.1, 0.2, 0.2};
    const Rect b{0.3, 0.3, 0.4, 0.4};
    set_regions(ids[0], {region(a, " Marie Curie "), region(b)});
    set_regions(ids[1], {region(a, "marie curie"), region(b)});
    set_regions(ids[2], {region(a), region(b)});
    set_regions(ids[3], {region(a, "MARIE CURIE")});
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetDeleted{ids[3], true}));  // not counted

    // Names are matched without regard to case or outer blanks, and the reply uses the stored
    // spelling, trimmed. A `more` that is not a number is ignored rather than refused.
    json::Value out = run(*s, "faces.person", R"({"name":"  MARIE curie","more":"x"})");
    EXPECT_EQ(out.find("name")->as_string(), "Marie Curie");
    EXPECT_EQ(out.find("confirmed")->as_array().size(), out.find("total")->as_u64());
    EXPECT_FALSE(out.find("ready")->as_bool());  // recognition is off
    EXPECT_TRUE(out.find("more")->as_array().empty());
    EXPECT_EQ(error_of(*s, "faces.person", R"({"name":"  "})"),
              "invalid parameters for `faces.person`: missing `name`");
    // An unknown person is not an error; the reply has the same keys with empty lists.
    out = run(*s, "faces.person", R"({"name":"Nobody"})");
    EXPECT_EQ(json::to_string(out),
              R"({"confirmed":[],"more":[],"name":"Nobody","pendingPhotos":0,"ready":false,"total":0})");

    recognition_on();
    // The person's faces have no embeddings yet: an empty list, ready.
    out = run(*s, "faces.person", R"({"name":"marie curie"})");
    EXPECT_TRUE(out.find("ready")->as_bool());
    EXPECT_TRUE(out.find("more")->as_array().empty());

    // Measured against `unit(0)`, the cosines of the unnamed faces are about 0.995 for tilt 0.1,
    // 0.958 for tilt 0.3 and 0 for `unit(5)`.
    embed(ids[0], a, unit(0));
    embed(ids[1], a, unit(0, 1, 0.2F));
    embed(ids[0], b, unit(0, 2, 0.3F));  // close
    embed(ids[1], b, unit(0, 2, 0.3F));  // as close: photo order
    embed(ids[2], a, unit(0, 2, 0.1F));  // closest
    embed(ids[2], b, unit(5));           // unlike
    out = run(*s, "faces.person", R"({"name":"marie curie","more":5000})");
    const auto& more = out.find("more")->as_array();
    // The unlike face is left out even though `more` has room for it. Photos that already show the
    // person still offer their other faces.
    ASSERT_EQ(more.size(), 3U);
    EXPECT_EQ(more[0].find("photo")->as_u64(), ids[2].value);
    EXPECT_EQ(more[1].find("photo")->as_u64(), ids[0].value);
    EXPECT_EQ(more[2].find("photo")->as_u64(), ids[1].value);
    EXPECT_GE(more[0].find("score")->as_f64(), more[1].find("score")->as_f64());
    EXPECT_EQ(run(*s, "faces.person", R"({"name":"marie curie","more":1})").find("more")->as_array().size(),
              1U);
}

}  // namespace

namespace {

TEST_F(FaceNames, SuggestFromTheNamedFaces) {
    const Rect a{0.1, 0.1, 0.2, 0.2};
    const Rect b{0.3, 0.3, 0.4, 0.4};
    const Rect c{0.5, 0.5, 0.6, 0.6};
    set_regions(ids[0], {region(a, "Marie")});
    set_regions(ids[1], {region(a, "MARIE")});
    set_regions(ids[2], {region(a, "Pierre")});
    // The focus region takes index 0, so the two faces are 1 and 2. Only face 1 gets a vector,
    // which leaves face 2 pending.
    set_regions(ids[3], {region(a, std::nullopt, vm::meta::RegionKind::focus()), region(b), region(c)});
    set_regions(ids[4], {region(a)});
    recognition_on();
    embed(ids[0], a, unit(0));
    embed(ids[1], a, unit(0, 2, 0.2F));
    embed(ids[2], a, unit(1));
    embed(ids[3], b, unit(0, 1, 0.2F));  // like Marie, a little like Pierre

    const std::string p3 = std::to_string(ids[3].value);
    // A budget of 0 ms keeps the call from embedding anything itself, so the pending faces stay
    // pending and the reply is predictable.
    json::Value out =
        run(*s, "faces.suggest", R"({"budgetMs":0,"threshold":"high","ids":[)" + p3 + "," + p3 + "]}");
    // "high" stands for the float 0.45F; widened to double it prints with these digits, so a
    // comparison with 0.45 would fail.
    EXPECT_EQ(json::to_string(*out.find("threshold")), "0.44999998807907104");
    EXPECT_EQ(out.find("galleryFaces")->as_u64(), 3U);
    // Nothing embedded: the target's pending photo first, then the rest of the library's.
    EXPECT_EQ(json::to_string(*out.find("pendingPhotos")),
              "[" + p3 + "," + std::to_string(ids[4].value) + "]");
    const auto& photos = out.find("photos")->as_array();
    ASSERT_EQ(photos.size(), 1U);  // listed once, however often asked
    const auto& faces = photos[0].find("faces")->as_array();
    ASSERT_EQ(faces.size(), 2U);
    EXPECT_EQ(faces[0].find("index")->as_u64(), 1U);  // the focus region counts in the index
    const json::Value& suggestion = *faces[0].find("suggestion");
    EXPECT_EQ(suggestion.find("name")->as_string(), "Marie");  // spelled as on the lower id
    EXPECT_EQ(suggestion.find("runnerUp")->find("name")->as_string(), "Pierre");
    const auto& candidates = faces[0].find("candidates")->as_array();
    ASSERT_EQ(candidates.size(), 2U);
    // Candidates are people, not faces: "Marie" and "MARIE" are merged into one with two faces.
    EXPECT_EQ(candidates[0].find("faces")->as_u64(), 2U);
    EXPECT_EQ(json::to_string(faces[1]), R"({"index":2,"pending":true})");

    // Too high a threshold or too wide a margin: no suggestion, the candidates stay.
    for (const std::string_view extra : {R"("threshold":0.9999)", R"("margin":2)"}) {
        // Assigning `out` ends the life of the values that `photos`, `faces`, `suggestion` and
        // `candidates` refer to, so none of them may be read from here on. The face's cosine with
        // Marie is at most 0.981, below 0.9999, and its lead over Pierre is far below 2.
        out = run(*s, "faces.suggest", "{\"budgetMs\":0,\"ids\":[" + p3 + "]," + std::string(extra) + "}");
        const json::Value& face = out.find("photos")->as_array()[0].find("faces")->as_array()[0];
        EXPECT_TRUE(face.find("suggestion")->is_null()) << extra;
        EXPECT_EQ(face.find("candidates")->as_array().size(), 2U) << extra;
    }
    // A single person: the runner-up is null whatever the margin; a deleted photo's name is left out.
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetDeleted{ids[2], true}));
    out = run(*s, "faces.suggest", "{\"budgetMs\":0,\"margin\":2,\"ids\":[" + p3 + "]}");
    EXPECT_EQ(out.find("galleryFaces")->as_u64(), 2U);
    const json::Value& face = out.find("photos")->as_array()[0].find("faces")->as_array()[0];
    EXPECT_TRUE(face.find("suggestion")->find("runnerUp")->is_null());
    // An empty `ids` list means no photos, not the whole library.
    EXPECT_TRUE(run(*s, "faces.suggest", R"({"budgetMs":0,"ids":[]})").find("photos")->as_array().empty());
}

}  // namespace

namespace {

TEST(FaceCaptureSeconds, Table) {
    // Either T or a blank may separate date and time, but the seconds are required. The offset is
    // not applied: 23:59:55+02:00 gives 1798761595, the same as 23:59:55 UTC. A month of 13, a
    // letter among the digits or a multi-byte character gives no value.
    const struct {
        std::string_view text;
        std::optional<std::int64_t> secs;
    } rows[] = {
        {"1970-01-01T00:00:00", 0},
        {"2024-02-29 12:34:56", 1'709'210'096},
        {"2024-13-01T00:00:00", std::nullopt},
        {"2024-02-29T12:34", std::nullopt},
        {"2026-12-31T23:59:55+02:00", 1'798'761'595},
        {"20x6-12-31T23:59:55", std::nullopt},
        {"2026-1\u00e9-31T23:59:55", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(fr::indexing::capture_secs(r.text), r.secs) << r.text;
}

TEST_F(FaceNames, EvaluateLeaveOneOut) {
    const Rect a{0.1, 0.1, 0.2, 0.2};
    const Rect b{0.3, 0.3, 0.4, 0.4};
    const auto shot = [&](std::size_t i, std::string when) {
        ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetCaptured{ids[i], std::move(when)}));
    };
    // Marie on photos 0, 1 (3 s apart) and 2 (an hour later); Pierre on photo 2 and 3 (3 s apart);
    // "solo" once; photo 4 has an unembedded named face.
    set_regions(ids[0], {region(a, "Marie")});
    set_regions(ids[1], {region(a, "marie")});
    set_regions(ids[2], {region(a, "Marie"), region(b, "Pierre")});
    set_regions(ids[3], {region(a, "Pierre"), region(b, "Solo")});
    set_regions(ids[4], {region(a, "Marie")});
    shot(0, "2026-05-01T10:00:00");
    shot(1, "2026-05-01T10:00:03");
    shot(2, "2026-05-01T11:00:00");
    shot(3, "2026-05-01T11:00:03");
    recognition_on();
    embed(ids[0], a, unit(0));
    embed(ids[1], a, unit(0, 2, 0.1F));
    embed(ids[2], a, unit(0, 3, 0.1F));
    embed(ids[2], b, unit(1));
    embed(ids[3], a, unit(1, 4, 0.1F));
    embed(ids[3], b, unit(5));

    json::Value out = run(*s, "faces.evaluate", "{}");
    // Seven faces carry a name, but the one on photo 4 has no vector and is not counted. The six
    // others divide into three queries and three unmatchable faces.
    EXPECT_EQ(out.find("namedFaces")->as_u64(), 6U);
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 1U);  // photo 4, nothing embedded by default
    // Marie 0, 1 and 2 are queries (each has another Marie out of its burst); Pierre on photos 2 and 3
    // are 3 s apart, so unmatchable; Solo is unmatchable.
    EXPECT_EQ(out.find("queries")->as_u64(), 3U);
    EXPECT_EQ(out.find("unmatchable")->as_u64(), 3U);
    EXPECT_EQ(json::to_string(*out.find("top1")), "1.0");
    const auto& sweep = out.find("sweep")->as_array();
    // The default thresholds run from 4 to 16 times 0.05, that is from 0.20 to 0.80 in 13 steps.
    // The expected values repeat the float multiplication before widening, because the double 0.2
    // is not equal to it.
    ASSERT_EQ(sweep.size(), 13U);
    EXPECT_EQ(sweep.front().find("threshold")->as_f64(), static_cast<double>(4 * 0.05F));
    EXPECT_EQ(sweep.back().find("threshold")->as_f64(), static_cast<double>(16 * 0.05F));

    // A shorter burst lets the two Pierres test each other; own-photo faces never do.
    out = run(*s, "faces.evaluate", R"({"burstSecs":-10,"thresholds":[0.9,"x",1.5]})");
    EXPECT_EQ(json::to_string(*out.find("burstSecs")), "0");
    EXPECT_EQ(out.find("queries")->as_u64(), 5U);
    const auto& two = out.find("sweep")->as_array();
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[1].find("suggested")->as_u64(), 0U);  // above every score
    // With nothing suggested, precision would divide by zero and is null, while recall is 0 of 5
    // and stays a number.
    EXPECT_TRUE(two[1].find("precision")->is_null());
    EXPECT_EQ(json::to_string(*two[1].find("recall")), "0.0");
    EXPECT_EQ(out.find("namedFaces")->as_u64(), 6U);
    // An empty view: nothing in scope.
    vm::engine::BrowserState{*s}.show_only({vm::catalog::PhotoId(999'999)});
    EXPECT_EQ(run(*s, "faces.evaluate", R"({"scope":"visible"})").find("namedFaces")->as_u64(), 0U);
}

}  // namespace
