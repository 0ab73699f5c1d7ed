// The demo library: its photos, albums and selection, loaded into a session without a library, and
// seeded into a library only when one is created.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/query.hpp>
#include <chrono>
#include <cstdio>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/image.hpp>

#include "session/change_queue.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

// Searches the catalog for the photo whose source equals the given demo scene, so tests needn't
// know which ids the load assigned. A missing scene throws, which googletest reports as a failure
// of the running test. The reference points at the session's own record; tests that go on to edit
// or render keep only the id.
const catalog::Photo& photo_of_scene(const Session& s, std::uint32_t scene) {
    for (const auto& [id, p] : s.catalog().photos)
        if (p->source == catalog::Source::demo(scene)) return *p;
    throw std::runtime_error("no demo photo for the scene");
}

// Returns the first album with exactly this name and throws when there is none, so callers can use
// the reference without a check.
const catalog::Album& album_named(const Session& s, std::string_view name) {
    for (const auto& [id, a] : s.catalog().albums)
        if (a.name == name) return a;
    throw std::runtime_error("no such album");
}

// Translates an album's photo ids to scene numbers in album order, so a comparison with a literal
// list checks both membership and order. It works only for albums of demo photos: std::get throws
// on a file source.
std::vector<std::uint32_t> scenes_of(const Session& s, const catalog::Album& album) {
    std::vector<std::uint32_t> out;
    for (auto id : album.photos)
        out.push_back(std::get<catalog::Source::Demo>(s.catalog().photo(id)->source.value).scene);
    return out;
}

TEST(DemoLibrary, LoadsTwentyFourPhotosAndSevenAlbums) {
    const auto s = Session::with_demo();
    EXPECT_EQ(s->catalog().photos.size(), 24u);
    EXPECT_EQ(s->catalog().albums.size(), 7u);
    EXPECT_FALSE(s->has_library());
    // Loading the demo must not look like user edits: no operation is left in the change queue,
    // and the undo history starts empty.
    EXPECT_TRUE(ChangeQueue{*s}.ops().empty());
    EXPECT_TRUE(s->undo().empty());

    // Photo records: file names, sizes and synthetic metadata.
    const catalog::Photo& first = photo_of_scene(*s, 1);
    EXPECT_EQ(first.file_name, "VM01207.JPG");
    EXPECT_EQ(photo_of_scene(*s, 24).file_name, "VM01368.JPG");
    EXPECT_EQ(first.format, "JPEG");
    EXPECT_EQ(first.width, 6000u);
    EXPECT_EQ(photo_of_scene(*s, 7).height, 6000u);
    EXPECT_EQ(first.file_size, 8000000u);
    EXPECT_EQ(first.imported, "2026-09-28T09:30:00");
    EXPECT_EQ(first.captured, "2026-03-01T05:00:00");
    EXPECT_EQ(first.meta.camera, "Synthetic S1");
    EXPECT_EQ(first.meta.lens, "24-70mm f/2.8");
    EXPECT_EQ(first.meta.focal_mm, 35.0f);
    EXPECT_EQ(first.meta.iso, 100u);
    EXPECT_EQ(first.meta.location, "Dolomites");
    EXPECT_EQ(first.meta.title, "Lake at first light");
    EXPECT_EQ(first.meta.creator, "Kestrane Ruzidav Demo");
    EXPECT_EQ(first.meta.keywords, (std::vector<std::string>{"mountains", "lake", "sunrise"}));
    EXPECT_FALSE(first.meta.gps);

    // Ratings and flags: one row per case.
    struct Case {
        std::uint32_t scene;
        std::uint8_t rating;
        catalog::Flag flag;
    };
    // Scenes 4 and 10 carry a rating together with a Reject flag, so the two values are
    // independent and neither clears the other. The streamed scene number tells which row failed.
    for (const Case& c : {Case{1, 3, catalog::Flag::Pick}, Case{4, 2, catalog::Flag::Reject},
                          Case{5, 0, catalog::Flag::None}, Case{7, 3, catalog::Flag::Pick},
                          Case{8, 0, catalog::Flag::None}, Case{10, 4, catalog::Flag::Reject}}) {
        EXPECT_EQ(photo_of_scene(*s, c.scene).rating, c.rating) << c.scene;
        EXPECT_EQ(photo_of_scene(*s, c.scene).flag, c.flag) << c.scene;
    }

    // Develop changes of scenes 3, 4 and 9; the others keep the defaults.
    const auto& sea = *photo_of_scene(*s, 3).develop;
    EXPECT_EQ(sea.light.highlights, -60);
    EXPECT_EQ(sea.light.shadows, 35);
    EXPECT_EQ(sea.color.vibrance, 25);
    EXPECT_EQ(sea.vignette.amount, -20);
    const auto& aurora = *photo_of_scene(*s, 4).develop;
    // The comparison is exact, so it holds only if 0.35 is kept as a double without rounding on
    // the way through the settings.
    EXPECT_EQ(aurora.light.exposure, 0.35);
    EXPECT_EQ(aurora.effects.clarity, 20);
    EXPECT_EQ(aurora.effects.dehaze, 15);
    const auto& lagoon = *photo_of_scene(*s, 9).develop;
    EXPECT_EQ(lagoon.treatment, develop::Treatment::Bw);
    EXPECT_EQ(lagoon.light.contrast, 35);
    // Compares the whole settings object with a default one, so a stray change to any compared
    // field of scene 2 would show up here.
    EXPECT_EQ(*photo_of_scene(*s, 2).develop, develop::DevelopSettings{});

    // Albums: a folder of three, "Coastlines" with the ocean photos before the beach photos.
    const catalog::Album& travel = album_named(*s, "Travel 2026");
    EXPECT_TRUE(travel.folder);
    EXPECT_TRUE(travel.photos.empty());
    EXPECT_FALSE(travel.cover);
    int children = 0;
    // The hierarchy is stored in the child: a folder keeps no list of its albums, so its children
    // are found by comparing each parent with the folder's id.
    for (const auto& [id, a] : s->catalog().albums) children += a.parent == travel.id ? 1 : 0;
    EXPECT_EQ(children, 3);
    struct AlbumCase {
        std::string_view name;
        bool in_travel;
        std::vector<std::uint32_t> scenes;
    };
    // A photo may be in several albums: scene 1 is in both Mountains and Portfolio. Portfolio
    // takes every third scene from 1 to 22.
    const AlbumCase albums[] = {
        {"Mountains", true, {1, 10, 11, 20, 21}}, {"Coastlines", true, {3, 12, 22, 9, 18}},
        {"Deserts", true, {2, 13, 24}},           {"Night Sky", false, {4, 14}},
        {"Garden", false, {7, 15, 23}},           {"Portfolio", false, {1, 4, 7, 10, 13, 16, 19, 22}},
    };
    for (const AlbumCase& c : albums) {
        const catalog::Album& a = album_named(*s, c.name);
        EXPECT_EQ(scenes_of(*s, a), c.scenes) << c.name;
        EXPECT_EQ(a.parent == travel.id, c.in_travel) << c.name;
        // The cover is the first photo in album order, so for Coastlines it is scene 3, although
        // scene 9 is in the album too.
        EXPECT_EQ(a.cover, a.photos.front()) << c.name;
        EXPECT_FALSE(a.folder || a.smart || a.quick) << c.name;
    }
    // Albums were created in table order.
    std::vector<std::pair<catalog::AlbumId, std::string>> by_id;
    // Pairs sort by id first, so front and back are the albums with the lowest and highest ids.
    // This stands for creation order as long as ids grow with each new album. The folder comes
    // first, and its id is what the child albums refer to.
    for (const auto& [id, a] : s->catalog().albums) by_id.emplace_back(id, a.name);
    std::ranges::sort(by_id);
    EXPECT_EQ(by_id.front().second, "Travel 2026");
    EXPECT_EQ(by_id.back().second, "Portfolio");

    // The first visible photo is the active and only selected one.
    const auto shown = s->visible();
    // Has to be an ASSERT: the lines below call front(), which is undefined on an empty list.
    ASSERT_FALSE(shown->empty());
    EXPECT_EQ(s->selection().active, shown->front());
    EXPECT_EQ(s->selection().ids, std::vector{shown->front()});
}

// Gives each test its own empty temporary folder for library files, so tests can't see each
// other's libraries, and deletes it with its contents afterwards.
class DemoSeedingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-demo-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // holds the real folder name only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports trouble through ec instead of throwing, so a failed
        // cleanup doesn't fail the test.
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(DemoSeedingTest, ANewLibraryIsSeededWithASnapshotAndAnExistingOneNever) {
    const fs::path lib = root_ / "Lib.vmlx";
    {
        // The block ends this session before the next one opens the same folder, so what the
        // second session finds must have come from disk.
        Session s;
        ASSERT_TRUE(s.open_library(lib, true));
        EXPECT_EQ(s.catalog().photos.size(), 24u);
        EXPECT_TRUE(s.undo().empty());
        EXPECT_TRUE(ChangeQueue{s}.ops().empty());
        // The snapshot is on disk at once and the log holds nothing of the load.
        EXPECT_TRUE(fs::exists(lib / "catalog.snap"));
        // The existence check comes first because file_size throws for a missing file; both an
        // absent and an empty log pass.
        EXPECT_TRUE(!fs::exists(lib / "catalog.log") || fs::file_size(lib / "catalog.log") == 0);
        // A demo photo is rated and edited like any other.
        const catalog::PhotoId id = photo_of_scene(s, 5).id;
        // Both edits run inside one command. Each step hands its error back to run_command and
        // stops there, so the assertion below can print the cause; an empty JSON value means
        // success.
        auto done = s.run_command("test.edit", std::nullopt, [&](Session& t) -> CommandResult {
            if (auto r = t.commit("Rating", catalog::Op{catalog::Op::SetRating{id, 5}}); !r)
                return base::unexpected(r.error());
            develop::DevelopSettings edited;
            edited.light.exposure = 1.0;
            if (auto r = t.set_develop(id, edited, "Exposure"); !r) return base::unexpected(r.error());
            return json::Value();
        });
        ASSERT_TRUE(done) << done.error().to_string();
    }
    {
        // Reopened (with the flag again): the same 24 photos, nothing added twice, the edits kept.
        Session s;
        ASSERT_TRUE(s.open_library(lib, true));
        EXPECT_EQ(s.catalog().photos.size(), 24u);
        EXPECT_EQ(s.catalog().albums.size(), 7u);
        // The demo gives scene 5 a rating of 0, so a 5 here can only be the saved edit. Seeding
        // again would have brought back the 0 or added further photos.
        EXPECT_EQ(photo_of_scene(s, 5).rating, 5u);
        EXPECT_EQ(photo_of_scene(s, 5).develop->light.exposure, 1.0);
    }
    {
        // A new library without the flag stays empty.
        Session s;
        ASSERT_TRUE(s.open_library(root_ / "Plain.vmlx", false));
        EXPECT_TRUE(s.catalog().photos.empty());
    }
}

fs::path samples() {
    return VM_SAMPLES_DIR;
}

// Real files imported into a seeded library render through the same paths as the demo photos: grid
// thumbnails, loupe renders at 2,000 pixels, and a keyword filter over both.
TEST_F(DemoSeedingTest, DemoAndRealPhotosRenderAlike) {
    const fs::path files[] = {samples() / "jpeg/IMG_5910.jpg",
                              samples() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                              samples() / "heic/immich_IMG_2682_iphone.heic"};
    // One missing sample skips the whole test, because the totals checked below, 27 photos and 6
    // matches, count on all three files.
    for (const auto& f : files)
        if (!fs::exists(f)) GTEST_SKIP() << "sample missing: " << f;
    Session s;
    ASSERT_TRUE(s.open_library(root_ / "Lib.vmlx", true));
    s.with_fs(preview::files::fs_hooks());
    std::vector<catalog::PhotoId> real;
    for (const auto& f : files) {
        const auto info = preview::files::fs_hooks().prober(f.string());
        ASSERT_TRUE(info) << info.error();
        catalog::Photo p =
            catalog::Photo::make(s.new_photo_id(), catalog::Source::file(f.string()), f.filename().string(),
                                 info->format, info->width, info->height, "2026-10-01T10:00:00");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.file_size = info->file_size;
        p.content_hash = info->content_hash;
        // Shares a keyword with some of the demo photos, so the filter at the end has to match
        // both kinds.
        p.meta.keywords = {"ocean"};
        // The id is saved before the lambda below moves the record away; p isn't read after that.
        real.push_back(p.id);
        auto added = s.run_command("test.import", std::nullopt, [&](Session& t) -> CommandResult {
            if (auto r = t.commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}); !r)
                return base::unexpected(r.error());
            return json::Value();
        });
        ASSERT_TRUE(added) << added.error().to_string();
    }
    // 24 seeded photos plus the 3 imported ones.
    ASSERT_EQ(s.catalog().photos.size(), 27u);

    const auto t0 = std::chrono::steady_clock::now();
    // Thumbnails of the real photos and of the first demo photo of every scene kind (scenes 1 to 10).
    for (const auto& [id, p] : s.catalog().photos) {
        // is_file() is tested first, so std::get only runs on demo sources and can't throw for the
        // imported files. Scenes 11 to 24 are skipped, leaving 10 demo and 3 real thumbnails.
        if (!p->source.is_file() && std::get<catalog::Source::Demo>(p->source.value).scene > 10) continue;
        auto thumb = s.render_now(id, 256, 256);
        ASSERT_TRUE(thumb) << p->file_name << ": " << thumb.error();
        // The long side fills the box but isn't enlarged past the original: the 6000 pixel wide
        // scene 1 gives 256, while a photo 200 pixels long would stay at 200.
        EXPECT_EQ(std::max(thumb->image.width, thumb->image.height),
                  std::min<std::uint64_t>(256, std::max(p->width, p->height)))
            << p->file_name;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // real follows the order of files, so real[0] is the JPEG sample.
    for (catalog::PhotoId id : {photo_of_scene(s, 7).id, real[0]}) {
        auto loupe = s.render_now(id, 2000, 2000);
        ASSERT_TRUE(loupe) << loupe.error();
        EXPECT_EQ(std::max(loupe->image.width, loupe->image.height), 2000u)
            << s.catalog().photo(id)->file_name;
        // Not a flat picture: the top and bottom rows differ.
        const auto& img = loupe->image;
        EXPECT_NE(img.get(img.width / 2, 0), img.get(img.width / 2, img.height - 1));
    }
    // The times are printed for information only; no expectation depends on them, so a slow
    // machine doesn't fail the test.
    std::printf("thumbnails %.0f ms, loupes %.0f ms\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count());
    catalog::Filter ocean;
    ocean.keyword = "ocean";
    EXPECT_EQ(catalog::query_photos(s.catalog(), ocean, catalog::Sort{}).size(),
              6u);  // three demo, three real
}

}  // namespace
}  // namespace vm::engine
