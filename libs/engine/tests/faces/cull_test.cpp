/*
 * Runs assisted culling and the similarity search on real sample pictures through the session's
 * commands. Helpers put files into the catalog with chosen capture times and make a blurred twin
 * of a photo, so a burst with known sharp and soft shots can be built. The commands' JSON answers
 * are then compared with what the session holds afterwards: flags, stored analysis, undo steps and
 * the view's filter. The tests with pictures skip themselves when the samples folder is absent.
 */
#include <gtest/gtest.h>

#include <codecs/encode.hpp>
#include <engine/commands/faces/cull.hpp>
#include <engine/session/session.hpp>
#include <fstream>
#include <json/value.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/blur.hpp>

#include "../denoise/model_folder.hpp"
#include "../probed_photo.hpp"
#include "../run_command.hpp"

namespace {

using namespace vm;
using namespace vm::engine;
using denoise_test::Folder;
namespace fs = std::filesystem;
namespace cull = vm::engine::cmd::cull;

// Adds a real file to the session's catalog with the given capture time.
catalog::PhotoId add_file(Session& s, const fs::path& file, std::optional<std::string> captured) {
    const auto info = preview::files::fs_hooks().prober(file.string());
    EXPECT_TRUE(info) << file;
    const auto id = s.new_photo_id();
    auto photo = test_files::probed_photo(id, file.string(), *info, "2026");
    // Without a capture time the photo still enters the catalog; the tests use that for pictures
    // whose time plays no part.
    photo.captured = std::move(captured);
    EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}}));
    return id;
}

// A blurred copy of the photo, written by our JPEG encoder.
void write_blurred(Session& s, catalog::PhotoId id, const fs::path& to) {
    // Rendering at the photo's own width and height keeps the blurred copy from differing by a
    // downscale as well.
    const auto photo = s.catalog().photo(id);
    auto rendered = s.render_now(id, photo->width, photo->height);
    ASSERT_TRUE(rendered) << rendered.error();
    const auto& sharp = rendered->image;
    // The bytes are just scaled to 0..1 and no transfer curve is undone, so multiplying by 255
    // later restores the same scale.
    const auto linear = sharp.map([](const raster::Rgba8& p) {
        return raster::RgbF{p.r / 255.0F, p.g / 255.0F, p.b / 255.0F};
    });
    const auto blurred = raster::blur::gaussian(linear, 4.0F);
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The
    // clamp must come before the cast, since converting a float beyond the byte's range is
    // undefined; 1.0 gives 255.5 and is held at 255.
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v * 255.0F + 0.5F, 0.0F, 255.0F));
    };
    const auto out = blurred.map([&](const raster::RgbF& p) {
        return raster::Rgba8{byte(p.r), byte(p.g), byte(p.b), 255};
    });
    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(out), 90, codecs::Subsampling::S420, {});
    ASSERT_TRUE(bytes);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the caller copies it.
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

// Writes the ids as a JSON array. A size above 1 means something already follows the bracket, so a
// comma is due: 3 and 7 give "[3,7]", no ids give "[]".
std::string ids_json(const std::vector<catalog::PhotoId>& ids) {
    std::string out = "[";
    for (const auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id.value);
    return out + "]";
}

TEST(Culling, CaptureSecondsAndRounding) {
    const struct {
        const char* a;
        const char* b;
        std::int64_t gap;
    } rows[] = {
        {"2026-04-30T23:59:58", "2026-05-01T00:00:02", 4},  // across a month of 30 days
        {"2024-02-28T23:59:59", "2024-02-29T00:00:09", 10},
        {"2026-12-31T23:59:55+02:00", "2027-01-01T00:00:06Z", 11},  // the zone is not counted
    };
    // Differences are compared, so the test does not depend on where the count of seconds starts.
    // In the last row 5 s before midnight and 6 s after make 11; with the zones counted it would
    // be 7211.
    for (const auto& r : rows) EXPECT_EQ(*cull::capture_secs(r.b) - *cull::capture_secs(r.a), r.gap) << r.a;
    EXPECT_FALSE(cull::capture_secs("yesterday"));
    // 37.25 is exact in binary and lies halfway, so this pins halves going up to 37.3, where
    // rounding to even would give 37.2.
    EXPECT_EQ(cull::rounded(37.25F, cull::kSharpnessScale), 37.3F);
    EXPECT_EQ(cull::rounded(0.91249F, cull::kSimilarityScale), 0.912F);
}

TEST(Culling, BurstFromARealPhoto) {
    const std::optional<fs::path> dir = fs::path(VM_SAMPLES_DIR);
    if (!fs::exists(*dir / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples folder not found";
    Folder tmp;
    Session s;
    s.with_fs(preview::files::fs_hooks());
    const fs::path original = *dir / "jpeg/IMG_5910.jpg";
    // This entry serves as the source of the blurred render. It is not among the ids analysed
    // below, so it cannot join the burst.
    const auto source = add_file(s, original, std::nullopt);
    write_blurred(s, source, tmp.path / "blurred.jpg");
    // Five shots 4 s apart across the end of April: sharp, blurred, sharp, blurred, sharp.
    const char* times[] = {"2026-04-30T23:59:54", "2026-04-30T23:59:58", "2026-05-01T00:00:02",
                           "2026-05-01T00:00:06", "2026-05-01T00:00:10"};
    std::vector<catalog::PhotoId> burst;
    for (int i = 0; i < 5; ++i) {
        const fs::path copy = tmp.path / ("shot" + std::to_string(i) + ".jpg");
        // Odd shots are copies of the blurred file, even ones of the original, so shots 0, 2 and 4
        // have identical pixels.
        fs::copy_file(i % 2 == 1 ? tmp.path / "blurred.jpg" : original, copy);
        burst.push_back(add_file(s, copy, std::string(times[i])));
    }
    // A blurred shot already picked, and nothing else flagged.
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetFlag{burst[3], catalog::Flag::Pick}}));

    // The first run asks for neither picks nor rejects. One group is expected although the first
    // and last shots are 16 s apart, more than the 10 s allowed between two shots: the burst is
    // held together by its 4 s steps.
    const json::Value looked = test_commands::run(s, "photo.analyze", R"({"ids":)" + ids_json(burst) + "}");
    EXPECT_EQ(looked.find("groups")->as_u64(), 1U) << json::to_string(looked);
    const auto& rows = looked.find("photos")->as_array();
    ASSERT_EQ(rows.size(), 5U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].find("id")->as_u64(), burst[i].value);
        EXPECT_EQ(rows[i].find("group")->as_u64(), 1U);
        // Shots 0, 2 and 4 tie on sharpness and the earliest wins. The pick already set on shot 3
        // does not make it the best.
        EXPECT_EQ(rows[i].find("best")->as_bool(), i == 0) << i;
    }
    const double sharp = rows[0].find("sharpness")->as_f64();
    const double soft = rows[1].find("sharpness")->as_f64();
    EXPECT_LT(soft, sharp);
    // The expected value borrows the photo's own sharpness and clipped figures, so what is pinned
    // is that group 1 and the best mark reached the catalog.
    EXPECT_EQ(s.catalog().photo(burst[0])->analysis,
              (catalog::Analysis{s.catalog().photo(burst[0])->analysis->sharpness,
                                 s.catalog().photo(burst[0])->analysis->clipped, 1, true}));

    const std::size_t steps = s.undo().size();
    // The threshold is halfway between the two measured values, so the test needs no fixed
    // sharpness: with 40 and 10 it would be 25, which rejects the soft shots and spares the sharp
    // ones.
    const json::Value culled =
        test_commands::run(s, "photo.analyze",
                           R"({"pickBest":true,"rejectBelow":)" + std::to_string((sharp + soft) / 2) +
                               R"(,"ids":)" + ids_json(burst) + "}");
    EXPECT_EQ(culled.find("rejected")->as_u64(), 2U);
    EXPECT_EQ(culled.find("picked")->as_u64(), 1U);
    // Two rejects and one pick share a single undo step.
    EXPECT_EQ(s.undo().size(), steps + 1);
    EXPECT_EQ(s.undo().back().label, "Assisted Culling");
    const catalog::Flag want[] = {catalog::Flag::Pick, catalog::Flag::Reject, catalog::Flag::None,
                                  catalog::Flag::Reject, catalog::Flag::None};
    // Shot 3 loses its earlier pick to the reject, while shots 2 and 4, sharp but not best, stay
    // unflagged.
    for (std::size_t i = 0; i < burst.size(); ++i) EXPECT_EQ(s.catalog().photo(burst[i])->flag, want[i]) << i;
    // Again: nothing new to reject, the best is picked already.
    const json::Value again =
        test_commands::run(s, "photo.analyze",
                           R"({"pickBest":true,"rejectBelow":)" + std::to_string((sharp + soft) / 2) +
                               R"(,"ids":)" + ids_json(burst) + "}");
    EXPECT_EQ(again.find("rejected")->as_u64(), 0U);
    EXPECT_EQ(again.find("picked")->as_u64(), 0U);

    // Two shots 11 s apart are not grouped; 10 s apart they are.
    for (const auto& [gap, groups] : {std::pair{"11", 0U}, std::pair{"10", 1U}}) {
        // Both entries point at the same file, so their pictures cannot keep them apart and the
        // time gap decides. The pair of the first round stays in the catalog but is not named in
        // the second request.
        const auto a = add_file(s, original, std::string("2026-06-01T10:00:00"));
        const auto b = add_file(s, original, std::string("2026-06-01T10:00:") + gap);
        EXPECT_EQ(test_commands::run(s, "photo.analyze", R"({"ids":)" + ids_json({a, b}) + "}")
                      .find("groups")
                      ->as_u64(),
                  groups)
            << gap;
    }
}

TEST(Culling, FindSimilarFiltersTheView) {
    const std::optional<fs::path> dir = fs::path(VM_SAMPLES_DIR);
    if (!fs::exists(*dir / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples folder not found";
    auto s = Session::with_demo();
    s->with_fs(preview::files::fs_hooks());
    const auto portrait = add_file(*s, *dir / "jpeg/immich_portrait_mwg_faces.jpg", std::nullopt);
    add_file(*s, *dir / "jpeg/IMG_5910.jpg", std::nullopt);
    add_file(*s, *dir / "faces/skimage_astronaut.png", std::nullopt);
    const std::string id = std::to_string(portrait.value);

    // A limit of -1 lets the whole catalog through, the photo itself included, which is why the
    // row count must equal the catalog's size.
    const json::Value all =
        test_commands::run(*s, "library.findSimilar", R"({"similarity":-1,"filter":false,"id":)" + id + "}");
    const auto& rows = all.find("photos")->as_array();
    ASSERT_EQ(rows.size(), s->catalog().photos.size());
    EXPECT_EQ(rows[0].find("id")->as_u64(), portrait.value);
    EXPECT_EQ(rows[0].find("similarity")->as_f64(), 1.0);
    // Neighbours may be equal, so the order is checked as never rising.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i].find("similarity")->as_f64(), rows[i - 1].find("similarity")->as_f64());
    EXPECT_TRUE(s->filter().only.empty());

    const json::Value some =
        test_commands::run(*s, "library.findSimilar", R"({"similarity":0.2,"id":)" + id + "}");
    std::vector<catalog::PhotoId> listed;
    for (const auto& r : some.find("photos")->as_array())
        listed.push_back(catalog::PhotoId(r.find("id")->as_u64()));
    // The filter keeps the ids in the order of the answer, best match first.
    EXPECT_EQ(s->filter().only, listed);
    // The view shows exactly those photos, in its own sort order.
    auto shown = *s->visible();
    auto wanted = listed;
    // The view has another order than the ranking, so both lists are sorted by id before they are
    // compared.
    std::sort(shown.begin(), shown.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(shown, wanted);
    // Guards against a limit so low that nothing was filtered out, which would make the comparison
    // above prove little.
    EXPECT_LT(wanted.size(), s->catalog().photos.size());

    // No photo reaches 1.5, as the photo itself scores 1.0. The empty result must also replace the
    // list left in the filter by the search before.
    EXPECT_TRUE(test_commands::run(*s, "library.findSimilar", R"({"similarity":1.5,"id":)" + id + "}")
                    .find("photos")
                    ->as_array()
                    .empty());
    EXPECT_TRUE(s->filter().only.empty());
    EXPECT_EQ(s->execute("library.findSimilar", *json::parse(R"({"id":987654})")).error().to_string(),
              "no such photo PhotoId(987654)");
}

}  // namespace
