// "library.importLightroom" through the session on a catalog the test makes in WAL mode, with copies
// of real sample files as its originals: what the library holds afterwards, a second import that
// adds nothing, one undo step, the archive and index files, and the job's refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <catalog/catalog.hpp>
#include <engine/lightroom/job.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>

#include "test_catalog.hpp"

namespace vm::engine::lightroom_test {
namespace {

using catalog::PhotoId;

// With no update value the member is left out altogether rather than set to null, so the command
// runs on its own default. The value is a json::Value and not a bool, which lets a test hand over
// something of another type, such as the string "true".
json::Value import_params(const fs::path& path, std::optional<json::Value> update = std::nullopt) {
    json::Value p = json::Value::object();
    p.set("path", path.string());
    if (update) p.set("updateExisting", std::move(*update));
    return p;
}

// The order of the array is kept, so a comparison with an expected vector checks the order of the
// report's entries as well as their text.
std::vector<std::string> report_texts(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

// The mapping is an object keyed by the source id written in decimal, so catalog image 12 is
// looked up under "12". The result of find is dereferenced unchecked: ask only for ids the import
// is expected to have mapped.
PhotoId mapped(const json::Value& report, std::int64_t source_id) {
    return PhotoId(report.find("mapping")->find(std::to_string(source_id))->as_u64());
}

// Returns the first match in the order of the album map, or null when there is none. Names need
// not be unique, so this suits only scenes where one album has the name. The pointer leads into
// the session's catalog, so use it before the next command changes the albums.
const catalog::Album* album_named(const Session& s, std::string_view name) {
    for (const auto& [id, album] : s.catalog().albums)
        if (album.name == name) return &album;
    return nullptr;
}

// Three copied samples in "photos/"; the catalog names two of them, a missing raw file and the
// folder itself, with a virtual copy, keywords, settings, a collection set and a smart collection.
struct ImportScene {
    // Must stay the first member: the initialiser of photos reads dir.path, and members are
    // initialised in the order they are declared. Destruction runs the other way, so the open
    // catalog goes before the folder that holds it.
    ScratchDir dir;
    fs::path photos = dir.path / "photos";
    // Empty until make() has found the samples, because the catalog's file lies in the scratch
    // folder and is only created there once the scene can be built.
    std::optional<TestCatalog> cat;
    std::int64_t a = 0, copy = 0, b = 0, gone = 0, folder = 0;

    // Returns false, with nothing copied, when the samples folder is absent, and callers then skip
    // the test. A sample missing from a folder that does exist makes copy_file throw instead, so
    // that case fails loudly.
    bool make() {
        const fs::path samples = fs::path(VM_SAMPLES_DIR) / "jpeg";
        if (!fs::is_directory(samples)) return false;
        fs::create_directories(photos);
        for (const char* name : {"IMG_5910.jpg", "exiftool_XMP.jpg", "exiftool_IPTC.jpg"})
            fs::copy_file(samples / name, photos / name);
        cat.emplace(dir.path / "Main.lrcat");
        const std::string root = photos.string() + "/";
        a = cat->add_image({.file = cat->add_file(root, "", "IMG_5910.jpg"),
                            .uuid = "UUID-A",
                            .rating = 4,
                            .pick = 1,
                            .label = "Red",
                            .capture_time = "2024-05-01T10:00:00"});
        // The master is named by a's id, so a has to be added first. The copy points at the same
        // path as its master, which is why five catalog images come from only two real files.
        copy = cat->add_image({.file = cat->add_file(root, "", "IMG_5910.jpg"),
                               .master = a,
                               .copy_name = "Copy 1",
                               .rating = 2});
        b = cat->add_image({.file = cat->add_file(root, "", "exiftool_XMP.jpg"), .pick = -1});
        // This root does not exist, so the image has no original. It still becomes a photo in the
        // library and is listed under "missing".
        gone = cat->add_image({.file = cat->add_file("/nowhere/", "trip/", "IMG_0001.CR2")});
        // Root and file name join to the path of the photos folder itself: something that exists
        // but is not a regular file. An import that only asked whether the path exists would take
        // it for an original.
        folder = cat->add_image({.file = cat->add_file(dir.path.string() + "/", "", "photos")});
        cat->set_settings(a, "s = { Exposure2012 = 0.5, Temperature = -999999, }");
        // The top keyword has an empty name and acts as the root of the tree. It must not show up
        // in the imported path, which starts at "Places".
        const auto top = cat->add_keyword("", 0);
        const auto places = cat->add_keyword("Places", top);
        cat->tag(a, cat->add_keyword("Paris", cat->add_keyword("France", places)));
        const auto trips = cat->add_collection("Trips", "com.adobe.ag.library.group", 0);
        const auto paris = cat->add_collection("Paris", "com.adobe.ag.library.collection", trips);
        // Positions are text. The empty one sorts first and "10" sorts before "9", so the expected
        // order is copy, b, a, whereas a numeric sort would put a before b.
        cat->add_member(paris, a, "9");
        cat->add_member(paris, b, "10");
        cat->add_member(paris, copy, "");
        cat->add_collection("Quick Collection", "com.adobe.ag.library.collection", 0, true);
        // With automatic checkpoints off, what is written from here on stays in the WAL file while
        // the connection is open. "Best" and its member are therefore added after this line on
        // purpose: an import that read only the main database file would not find them.
        cat->conn().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        const auto best = cat->add_collection("Best", "com.adobe.ag.library.smart_collection", 0);
        cat->add_member(best, a, "1");
        return true;
    }
};

TEST(LightroomImport, MapsTheCatalogOnceAsOneUndoStepAndAgainWithoutDuplicates) {
    ImportScene scene;
    if (!scene.make()) GTEST_SKIP() << "sample files not found";
    // Taken before any import and compared after two of them, so that a write to the user's
    // catalog, or a checkpoint folding the WAL into it, would be noticed.
    const Image before = snapshot(scene.cat->file());
    Session s;
    ASSERT_TRUE(s.open_library(scene.dir.path / "lib.vmlx"));
    const std::size_t undo_before = s.undo().size();

    auto first = s.execute("library.importLightroom", import_params(scene.cat->file()));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->find("photos")->as_u64(), 5u);
    // Only IMG_5910.jpg and exiftool_XMP.jpg are files to bring in. The virtual copy shares the
    // first one, and the other two images have no regular file behind them.
    EXPECT_EQ(first->find("imported")->as_u64(), 2u);
    // Trips, Paris and Best. The Quick Collection is left out and not counted.
    EXPECT_EQ(first->find("collections")->as_u64(), 3u);
    const std::string folder_path = (scene.dir.path / "photos").string();
    EXPECT_EQ(report_texts(*first->find("missing")),
              (std::vector<std::string>{"/nowhere/trip/IMG_0001.CR2", folder_path}));
    EXPECT_EQ(
        report_texts(*first->find("warnings")),
        std::vector<std::string>{"Best: smart rules preserved in archive; imported current membership"});
    // The folder named by a catalog path is not walked: the third sample in it is not imported.
    EXPECT_EQ(s.catalog().photos.size(), 5u);

    const auto a = s.catalog().photo(mapped(*first, scene.a));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rating, 4);
    EXPECT_EQ(a->flag, catalog::Flag::Pick);
    EXPECT_EQ(a->label, catalog::ColorLabel::Red);
    EXPECT_EQ(a->captured, "2024-05-01T10:00:00");
    // A nested keyword arrives as one entry, its ancestors joined with "|" from the outermost
    // inwards.
    EXPECT_EQ(a->meta.keywords, std::vector<std::string>{"Places|France|Paris"});
    EXPECT_TRUE(a->edited);
    EXPECT_EQ(a->develop->light.exposure, 0.5F);
    const auto copy = s.catalog().photo(mapped(*first, scene.copy));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->copy_of, a->id);
    EXPECT_EQ(copy->copy_name, "Copy 1");
    EXPECT_EQ(copy->rating, 2);
    // Compares the path texts, not the pointers: the copy has a source of its own that names the
    // master's file.
    EXPECT_EQ(*copy->source.path(), *a->source.path());
    EXPECT_EQ(s.catalog().photo(mapped(*first, scene.b))->flag, catalog::Flag::Reject);

    const catalog::Album* trips = album_named(s, "Trips");
    const catalog::Album* paris = album_named(s, "Paris");
    ASSERT_TRUE(trips && paris && album_named(s, "Best"));
    EXPECT_TRUE(trips->folder);
    EXPECT_EQ(paris->parent, trips->id);
    EXPECT_EQ(paris->photos, (std::vector<PhotoId>{copy->id, mapped(*first, scene.b), a->id}))
        << "positions \"\", \"10\", \"9\" in text order";
    EXPECT_FALSE(album_named(s, "Quick Collection"));

    // Files, row values, virtual copies and albums together add exactly one step, so a single undo
    // takes back the whole import.
    ASSERT_EQ(s.undo().size(), undo_before + 1);
    EXPECT_EQ(s.undo().back().label, "Import Lightroom Catalog");
    const fs::path interop = scene.dir.path / "lib.vmlx" / "Interop";
    EXPECT_EQ(first->find("archive")->as_string(), (interop / "lightroom-import-0.vma").string());
    EXPECT_TRUE(fs::is_regular_file(interop / "lightroom-index.json"));

    auto second = s.execute("library.importLightroom", import_params(scene.cat->file()));
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(s.catalog().photos.size(), 5u);
    EXPECT_EQ(s.catalog().albums.size(), 3u);
    EXPECT_EQ(second->find("imported")->as_u64(), 0u);
    // The same ids must come back, since albums, copies and edits made between two imports refer
    // to photos by id.
    EXPECT_EQ(*second->find("mapping"), *first->find("mapping"));
    EXPECT_EQ(second->find("archive")->as_string(), first->find("archive")->as_string()) << "same content";
    EXPECT_EQ(second->find("preservedExistingEdits")->as_u64(), 2u)
        << "A's settings came from the first import, and its copy (now found by identity) took them over";
    EXPECT_FALSE(fs::exists(interop / "lightroom-import-1.vma"));

    const Image after = snapshot(scene.cat->file());
    EXPECT_EQ(after.db, before.db);
    EXPECT_EQ(after.wal, before.wal);

    // With updateExisting true the catalog's settings replace those in the library, so no edits
    // are counted as preserved, against two in the run before.
    auto update = s.execute("library.importLightroom", import_params(scene.cat->file(), json::Value(true)));
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->find("preservedExistingEdits")->as_u64(), 0u);

    // Undoing the three imports leaves the library as it was.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.undo_step());
    EXPECT_TRUE(s.catalog().photos.empty());
    EXPECT_TRUE(s.catalog().albums.empty());
}

TEST(LightroomImport, WithoutALibraryFolderThereIsNoArchiveAndNoIndex) {
    ImportScene scene;
    if (!scene.make()) GTEST_SKIP() << "sample files not found";
    Session s;
    // No library was opened, so there is no folder to write an archive to and the report holds
    // null for it. The update flag is passed as a string here, and the command still runs instead
    // of refusing it.
    auto r = s.execute("library.importLightroom", import_params(scene.cat->file(), json::Value("true")));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->find("archive")->is_null());
    EXPECT_EQ(r->find("photos")->as_u64(), 5u);
}

TEST(LightroomImport, ALibraryOpenedAgainOrCancelledRefusesTheCommit) {
    ImportScene scene;
    if (!scene.make()) GTEST_SKIP() << "sample files not found";
    Session s;
    const fs::path lib = scene.dir.path / "lib.vmlx";
    ASSERT_TRUE(s.open_library(lib));
    // The job is bound to the library open at this moment. Splitting the command into make,
    // prepare and commit_prepared lets the test change the session between the steps, which
    // execute gives no chance to do.
    auto job = lightroom_job::LightroomJob::make(s, scene.cat->file(), false);
    ASSERT_TRUE(job);
    const std::atomic<bool> go{false};
    auto prepared = job->prepare(go);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(job->import_job.done->load(), job->import_job.total->load());
    // The same path is opened again, yet the commit must refuse: what counts is the opening the
    // job was made for, not the folder. Ids and state prepared against the earlier opening need
    // not fit the new one.
    ASSERT_TRUE(s.close_library());
    ASSERT_TRUE(s.open_library(lib));
    auto refused = lightroom_job::commit_prepared(s, std::move(*prepared));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "invalid parameters for `library.importLightroom`: Lightroom import belongs to a different "
              "open library");
    EXPECT_TRUE(s.catalog().photos.empty());

    auto again = lightroom_job::LightroomJob::make(s, scene.cat->file(), false);
    ASSERT_TRUE(again);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(again->prepare(stop).error().to_string(),
              "invalid parameters for `library.importLightroom`: Lightroom import cancelled");
    // A cancelled prepare does not spoil the job, and the same one can be prepared again with a
    // flag that is false.
    auto late = again->prepare(go);
    ASSERT_TRUE(late);
    // Cancelling can also come after prepare has finished, so commit_prepared looks at this mark
    // itself and leaves the catalog untouched.
    late->cancelled = true;
    EXPECT_EQ(lightroom_job::commit_prepared(s, std::move(*late)).error().to_string(),
              "invalid parameters for `library.importLightroom`: Lightroom import cancelled");
    EXPECT_TRUE(s.catalog().photos.empty());
}

// Where a catalog import is cut off once its commit is made, as a kill leaves it: the journal holds
// the import but no index was written, or the journal never got it.
enum class Cut { JournalHeld, BeforeJournal };

// The cut import is left behind, the library opened again and the same catalog imported: every
// catalog photo, virtual copy and collection is in the library once. Before the journal held it, the
// ids the lost import had handed out go to the user's own album and virtual copies, which stay the
// user's.
TEST(LightroomImport, AnImportCutOffAfterItsCommitIsImportedAgainOnce) {
    for (const Cut cut : {Cut::JournalHeld, Cut::BeforeJournal}) {
        SCOPED_TRACE(cut == Cut::JournalHeld ? "journal held" : "before the journal");
        ImportScene scene;
        if (!scene.make()) GTEST_SKIP() << "sample files not found";
        const fs::path lib = scene.dir.path / "lib.vmlx";
        // Declared outside the inner block because the report has to outlive the lost session: its
        // ids are compared with those of the second import.
        json::Value lost;
        {
            Session s;
            ASSERT_TRUE(s.open_library(lib));
            auto job = lightroom_job::LightroomJob::make(s, scene.cat->file(), false);
            ASSERT_TRUE(job);
            const std::atomic<bool> go{false};
            auto prepared = job->prepare(go);
            ASSERT_TRUE(prepared) << prepared.error().to_string();
            // Called directly instead of through execute, so the commit is made but the
            // finalization that would follow is not. The second half of the returned pair is the
            // report.
            auto committed = lightroom_job::commit_prepared(s, std::move(*prepared));
            ASSERT_TRUE(committed) << committed.error().to_string();
            lost = committed->second;
            // Persisting writes the commit to the journal. In the other case it is skipped, and
            // the library opens with no photos at all.
            if (cut == Cut::JournalHeld) {
                ASSERT_TRUE(s.persist());
            }
            // The process ends here: the finalization never runs.
        }
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        ASSERT_EQ(s.catalog().photos.size(), cut == Cut::JournalHeld ? 5u : 0u);

        std::vector<PhotoId> users_copies;
        if (cut == Cut::BeforeJournal) {
            // Named like two of the catalog's collections and given ids 1 and 2, so a match by
            // name alone or by a stale id would wrongly fill these albums.
            for (const char* name : {"Trips", "Paris"}) {
                json::Value album = json::Value::object();
                album.set("name", name);
                ASSERT_TRUE(s.execute("album.create", std::move(album)));
            }
            json::Value paths = json::Value::array();
            for (const char* name : {"IMG_5910.jpg", "exiftool_XMP.jpg"})
                paths.push_back((scene.photos / name).string());
            json::Value files = json::Value::object();
            files.set("paths", std::move(paths));
            ASSERT_TRUE(s.execute("library.import", std::move(files)));
            std::optional<PhotoId> master;
            for (const auto& [id, photo] : s.catalog().photos)
                if (fs::path(*photo->source.path()).filename() == "IMG_5910.jpg") master = id;
            ASSERT_TRUE(master);
            // Two imported files and three copies make five photos, as many as the lost import
            // created, so the ids it handed out are used again, including the one of its virtual
            // copy.
            for (int i = 0; i < 3; ++i) {
                json::Value ids = json::Value::array();
                ids.push_back(master->value);
                json::Value copy = json::Value::object();
                copy.set("ids", std::move(ids));
                auto made = s.execute("photo.virtualCopy", std::move(copy));
                ASSERT_TRUE(made) << made.error().to_string();
                users_copies.emplace_back(made->find("ids")->as_array().at(0).as_u64());
            }
            // Checks the scene rather than the import: without this clash of ids the rest of the
            // case would prove nothing.
            ASSERT_NE(std::find(users_copies.begin(), users_copies.end(), mapped(lost, scene.copy)),
                      users_copies.end())
                << "a copy of the user's has the id the lost import gave the catalog's copy";
            ASSERT_TRUE(s.catalog().album(catalog::AlbumId(1)) && s.catalog().album(catalog::AlbumId(2)));
        }

        auto again = s.execute("library.importLightroom", import_params(scene.cat->file()));
        ASSERT_TRUE(again) << again.error().to_string();
        if (cut == Cut::JournalHeld) {
            EXPECT_EQ(json::to_string(*again->find("mapping")), json::to_string(*lost.find("mapping")));
            EXPECT_EQ(s.catalog().photos.size(), 5u);
            EXPECT_EQ(s.catalog().albums.size(), 3u);
        } else {
            // The user's two imported files are matched with the catalog's and not added twice, so
            // only the three virtual copies come on top of the five.
            EXPECT_EQ(s.catalog().photos.size(), 8u) << "five of the catalog's and the user's three copies";
            EXPECT_EQ(s.catalog().albums.size(), 5u);
            for (const PhotoId id : users_copies) {
                EXPECT_NE(mapped(*again, scene.copy), id);
                EXPECT_TRUE(s.catalog().photo(id)->copy_name->starts_with("Copy ")) << id.value;
            }
            for (const std::uint64_t id : {1u, 2u}) {
                const catalog::Album* users = s.catalog().album(catalog::AlbumId(id));
                ASSERT_TRUE(users);
                EXPECT_TRUE(users->photos.empty()) << users->name;
                EXPECT_FALSE(users->folder) << users->name;
            }
        }
        std::size_t catalog_copies = 0;
        // The name alone is not enough, as the user's copies are also called "Copy " and
        // something; the rating of 2 tells the catalog's copy apart.
        for (const auto& [id, photo] : s.catalog().photos)
            catalog_copies += photo->copy_of && photo->copy_name == "Copy 1" && photo->rating == 2 ? 1 : 0;
        EXPECT_EQ(catalog_copies, 1u);
        std::size_t parises = 0;
        // The member count separates the imported Paris, with three photos, from the user's empty
        // album of the same name.
        for (const auto& [id, album] : s.catalog().albums)
            if (album.name == "Paris" && album.photos.size() == 3) ++parises;
        EXPECT_EQ(parises, 1u);
        EXPECT_FALSE(fs::exists(lib / "Interop" / "lightroom-index.pending.json"));
    }
}

TEST(LightroomImport, Parameters) {
    Session s;
    json::Value number = json::Value::object();
    // A path of the wrong type gets the same answer as no path at all.
    number.set("path", 3);
    EXPECT_EQ(s.execute("library.importLightroom", number).error().to_string(),
              "invalid parameters for `library.importLightroom`: missing path");
    EXPECT_EQ(s.execute("library.importLightroom", json::Value::object()).error().to_string(),
              "invalid parameters for `library.importLightroom`: missing path");
    // Only the prefix is compared, because the rest of the message depends on how opening the file
    // failed.
    EXPECT_TRUE(s.execute("library.importLightroom", import_params("/nowhere/x.lrcat"))
                    .error()
                    .to_string()
                    .starts_with("invalid parameters for `library.importLightroom`: "));
}

}  // namespace
}  // namespace vm::engine::lightroom_test
