/*
 * Runs the photo merge commands through a session, on source photos the fixture makes, and checks
 * what each run leaves behind. A test builds its sources, passes their ids as JSON text to
 * execute(), then compares the returned JSON with the file on disk, the catalog, the selection and
 * the undo list. Making the sources may itself add undo steps, so the undo count is taken after
 * them and checked as a difference. Tests that need the sample pictures are skipped when these are
 * not installed.
 */
#include <gtest/gtest.h>

#include <catalog/stacks.hpp>
#include <engine/commands/merge/merge.hpp>
#include <engine/merge/merge_job.hpp>
#include <fstream>

#include "merge_fixture.hpp"

namespace vm::engine::cmd::merge {
namespace {

using ::vm::merge::testkit::FileKind;
namespace fs = std::filesystem;

// A typing slip in the JSON fails the test here, with the text shown, and not just as a puzzling
// refusal from the command.
json::Value params(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// The text starts as a lone bracket, so a length above 1 means an id is already in and a comma is
// due: ids 3 and 4 give "[", "[3", "[3,4" and then "[3,4]". An empty list gives "[]".
std::string ids_json(const std::vector<catalog::PhotoId>& ids) {
    std::string out = "[";
    for (const auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id.value);
    return out + "]";
}

class MergeCommands : public test_files::MergeLibrary {};

TEST_F(MergeCommands, AvailabilityAndRefusals) {
    // Comes before the sample check because it needs the library still empty. The command is
    // refused as unavailable, not for its missing ids.
    EXPECT_EQ(s->execute("merge.hdr", params("{}")).error().to_string(),
              "command `merge.hdr` is not available right now: the library has fewer than 2 photos");
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0, 2.0}, FileKind::Jpeg8, false);
    catalog::Photo demo = catalog::Photo::make(s->new_photo_id(), catalog::Source::demo(1), "Demo.jpg",
                                               "jpeg", 100, 100, "2026-01-01T00:00:00");
    // Copied out before the photo is moved into the op.
    const catalog::PhotoId demo_id = demo.id;
    ASSERT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(demo)}}));
    // Taken after the sources and the demo photo are in, so the check at the end sees just what
    // the refused commands did.
    const std::size_t undo = s->undo().size();
    // The messages are compared word for word, so rewording one means changing it here. With three
    // sources, the HDR panorama falls one short of its minimum of 4, while the plain HDR rows get
    // past the count and fail on a later check. A null projection is refused and not taken as left
    // out, even for merge.hdr.
    const struct {
        const char* name;
        std::string params;
        std::string error;
    } cases[] = {
        {"merge.hdr", "{\"ids\":[" + std::to_string(ids[0].value) + "]}",
         "select at least 2 photos to merge"},
        {"merge.hdr", "{\"ids\":[]}", "select at least 2 photos to merge"},
        {"merge.hdrPanorama", "{\"ids\":" + ids_json(ids) + "}", "select at least 4 photos to merge"},
        {"merge.hdr", "{\"ids\":[" + std::to_string(ids[0].value) + ",999]}", "no such photo PhotoId(999)"},
        {"merge.hdr",
         "{\"ids\":[" + std::to_string(ids[0].value) + "," + std::to_string(demo_id.value) + "]}",
         "Demo.jpg is a demo photo; Photo Merge needs photo files"},
        {"merge.panorama", "{\"ids\":" + ids_json(ids) + ",\"deghost\":\"often\"}",
         "invalid parameters for `merge.panorama`: deghost: unknown variant `often`, expected one of `none`, "
         "`low`, `medium`, `high`"},
        {"merge.hdr", "{\"ids\":" + ids_json(ids) + ",\"projection\":null}",
         "invalid parameters for `merge.hdr`: projection: invalid type: null, expected string or map"},
        {"merge.panorama", "{\"ids\":" + ids_json(ids) + ",\"projection\":\"fisheye\"}",
         "invalid parameters for `merge.panorama`: projection: unknown variant `fisheye`, expected one of "
         "`auto`, `spherical`, `cylindrical`, `perspective`"},
    };
    for (const auto& c : cases) {
        // Several rows share a command name, so the parameters are what tells a failing row apart.
        SCOPED_TRACE(c.params);
        auto r = s->execute(c.name, params(c.params));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(s->undo().size(), undo);
}

TEST_F(MergeCommands, FullMergeWritesBesideTheFirstPhotoAndImports) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Tiff16, true);
    // The first name is taken by a file that must survive.
    const fs::path taken = root / "shots" / "IMG_0-HDR.dng";
    // The temporary stream closes at the end of the statement, so the file and its content are in
    // place before the merge picks a name.
    std::ofstream(taken) << "keep";
    const std::size_t undo = s->undo().size();
    const std::size_t photos = s->catalog().photos.size();
    // Automatic settings are off so that the import is the one undo step this merge adds.
    auto r = s->execute("merge.hdr", params("{\"ids\":" + ids_json(ids) + ",\"autoSettings\":false}"));
    ASSERT_TRUE(r) << r.error().to_string();
    const fs::path written = root / "shots" / "IMG_0-HDR-2.dng";
    EXPECT_EQ(r->find("path")->as_string(), written.string());
    // The reported size must match the finished file, so it cannot be an estimate made before
    // writing.
    EXPECT_EQ(r->find("bytes")->as_u64(), fs::file_size(written));
    std::ifstream keep(taken);
    std::string kept;
    keep >> kept;
    EXPECT_EQ(kept, "keep");
    const catalog::PhotoId id{r->find("id")->as_u64()};
    ASSERT_TRUE(s->catalog().photo(id));
    EXPECT_EQ(*s->catalog().photo(id)->source.path(), written.string());
    EXPECT_EQ(s->catalog().photos.size(), photos + 1);
    // The sources drop out of the selection: the merged photo is left as the sole and active one.
    EXPECT_EQ(s->selection().ids, std::vector<catalog::PhotoId>{id});
    EXPECT_EQ(s->selection().active, id);
    EXPECT_EQ(s->undo().size(), undo + 1);
    EXPECT_EQ(r->find("width")->as_u64(), kW);
    EXPECT_TRUE(r->find("alignment")->is_array());

    // With automatic settings the new photo gets them as a further step.
    auto again = s->execute("merge.hdr", params("{\"ids\":" + ids_json(ids) + "}"));
    ASSERT_TRUE(again) << again.error().to_string();
    // The first two names are now taken, by the kept file and by the first merge, so the number
    // goes on to 3.
    EXPECT_EQ(again->find("path")->as_string(), (root / "shots" / "IMG_0-HDR-3.dng").string());
    // Three steps since the start: the first import, the second import and its automatic settings.
    EXPECT_EQ(s->undo().size(), undo + 3);
    EXPECT_EQ(s->undo().back().label, "Auto");
}

TEST_F(MergeCommands, PanoramaWithItsCropImports) {
    if (sphere_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = sweep({-15.0, 0.0, 15.0}, {0.0}, FileKind::Jpeg8);
    const std::size_t undo = s->undo().size();
    auto r = s->execute("merge.panorama",
                        params("{\"ids\":" + ids_json(ids) + ",\"autoSettings\":false,\"autoCrop\":true}"));
    ASSERT_TRUE(r) << r.error().to_string();
    const fs::path written = root / "shots" / "PAN_0-Pano.dng";
    EXPECT_EQ(r->find("path")->as_string(), written.string());
    // The request names no projection, so the result has to report the one that was picked and not
    // "auto".
    EXPECT_EQ(r->find("projection")->as_string(), "perspective");
    // Three sources went in, and all three must have been placed in the panorama.
    EXPECT_EQ(r->find("used")->as_array().size(), 3u);
    const catalog::PhotoId id{r->find("id")->as_u64()};
    EXPECT_EQ(s->selection().active, id);
    // Import, then the automatic crop as its own step.
    EXPECT_EQ(s->undo().size(), undo + 2);
    EXPECT_EQ(s->undo().back().label, "Auto Crop");
    const auto& crop = r->find("crop")->as_array();
    ASSERT_EQ(crop.size(), 4u);
    const auto photo = s->catalog().photo(id);
    // Stops here if the photo or its settings are absent, as the next line reads through both.
    ASSERT_TRUE(photo && photo->develop);
    const auto& rect = photo->develop->crop.geometry.rect;
    // The result gives the crop as x, y, width and height, while the settings keep corners. A crop
    // of [0.1, 0.2, 0.8, 0.6] must therefore be stored with x0 0.1 and y1 0.2 + 0.6 = 0.8.
    EXPECT_DOUBLE_EQ(rect.x0, crop[0].as_f64());
    EXPECT_DOUBLE_EQ(rect.y1, crop[1].as_f64() + crop[3].as_f64());
}

TEST_F(MergeCommands, PreviewChangesNothingAndWritesItsPng) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Jpeg8, true);
    const std::size_t undo = s->undo().size();
    const std::size_t photos = s->catalog().photos.size();
    const Selection before = s->selection();
    // The test does not create these nested folders itself; the command has to cope with a path
    // given like this.
    const fs::path png = root / "out" / "sub" / "preview.png";
    auto r = s->execute("merge.hdr", params("{\"ids\":" + ids_json(ids) +
                                            ",\"preview\":true,\"deghost\":\"high\",\"showOverlay\":true,"
                                            "\"previewPath\":\"" +
                                            png.string() + "\"}"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("previewPath")->as_string(), png.string());
    ASSERT_TRUE(r->find("previewSize"));
    // The render fits the 400 × 300 merge into the 1,024 box.
    EXPECT_EQ(r->find("previewSize")->as_array()[0].as_u64(), 1024u);
    // The preview is scaled up as well as down: 1024 / 400 is 2.56, and 300 × 2.56 gives 768, so
    // the shape is kept.
    EXPECT_EQ(r->find("previewSize")->as_array()[1].as_u64(), 768u);
    EXPECT_GT(fs::file_size(png), 1000u);
    EXPECT_EQ(s->undo().size(), undo);
    EXPECT_EQ(s->catalog().photos.size(), photos);
    EXPECT_EQ(s->selection(), before);
    // This is the name a full merge would have used first, so its absence shows that no merged
    // file was written.
    EXPECT_FALSE(fs::exists(root / "shots" / "IMG_0-HDR.dng"));

    // Never over an original, nor into the library's own folder.
    const std::string original = *s->catalog().photo(ids[1])->source.path();
    // The size before and after stands in for the content: a preview PNG written over the source
    // would almost surely change it.
    const auto size = fs::file_size(original);
    auto over = s->execute("merge.hdr", params("{\"ids\":" + ids_json(ids) +
                                               ",\"preview\":true,\"previewPath\":\"" + original + "\"}"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), EngineError::Kind::InvalidParams);
    EXPECT_EQ(fs::file_size(original), size);
    // Refused for its place alone, as no file of this name exists there to be overwritten.
    const fs::path inside = root / "Lib.vmlx" / "preview.png";
    auto lib =
        s->execute("merge.hdr", params("{\"ids\":" + ids_json(ids) + ",\"preview\":true,\"previewPath\":\"" +
                                       inside.string() + "\"}"));
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().to_string(),
              "invalid parameters for `merge.hdr`: " + inside.string() + " is inside the library folder");
    EXPECT_FALSE(fs::exists(inside));
}

TEST_F(MergeCommands, StackedWithItsSourcesAsAStepOfItsOwn) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Jpeg8, true);
    const std::size_t undo = s->undo().size();
    // Automatic settings are off here too, so the stack step follows the import directly and is
    // the last one.
    auto r = s->execute("merge.hdr",
                        params("{\"ids\":" + ids_json(ids) + ",\"autoSettings\":false,\"stack\":true}"));
    ASSERT_TRUE(r) << r.error().to_string();
    const catalog::PhotoId id{r->find("id")->as_u64()};
    // The import, then the stack: the merged photo on top of its sources, collapsed, and selected.
    EXPECT_EQ(s->undo().size(), undo + 2);
    EXPECT_EQ(s->undo().back().label, "Stack with Sources");
    const catalog::Stack* stack = catalog::stack_of(s->catalog(), id);
    ASSERT_NE(stack, nullptr);
    // The order counts: the merged photo leads, followed by the sources in the order they were
    // passed.
    EXPECT_EQ(stack->photos, (std::vector<catalog::PhotoId>{id, ids[0], ids[1], ids[2]}));
    EXPECT_TRUE(stack->collapsed);
    EXPECT_EQ(s->selection().ids, std::vector<catalog::PhotoId>{id});
    // Undone, the stack goes and the merged photo stays.
    ASSERT_TRUE(s->undo_step());
    EXPECT_EQ(catalog::stack_of(s->catalog(), id), nullptr);
    EXPECT_TRUE(s->catalog().photo(id));
}

}  // namespace
}  // namespace vm::engine::cmd::merge
