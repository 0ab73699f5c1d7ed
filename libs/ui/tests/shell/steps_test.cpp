/*
 * Checks the shell helpers that turn a library catalog and user settings into commands, sorted
 * paths, short texts and cached answers. The first tests compare plain results with expected
 * literals; the cache tests build a catalog by hand and ask one Caches object repeatedly. There
 * the catalog's revision is the shared state: an edit shows in an answer that is already kept only
 * after the test raises it, so the order of edit, raise and query matters. A kept answer is
 * recognised by getting an equal handle back or by computations() standing still.
 */
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/filter.hpp>
#include <catalog/keywords.hpp>
#include <catalog/people.hpp>
#include <catalog/rule_eval.hpp>
#include <json/value.hpp>
#include <ui/shell/caches.hpp>
#include <ui/shell/drops.hpp>
#include <ui/shell/settings_push.hpp>
#include <ui/shell/summaries.hpp>

namespace vm::ui::shell {
namespace {

TEST(SettingsPush, GpuOnceThenOnChangeAndTheBudgetOnlyWhenItMoves) {
    struct Step {
        bool gpu;
        std::uint32_t mb;
        const char* pushed;  // commands run in this frame
    };
    // The rows are consecutive frames for one SettingsPush, so each expectation depends on the
    // rows before it. In the fifth row both settings change: the GPU command goes first, and mb 0
    // is sent as 1536, the automatic budget given to apply.
    const Step steps[] = {
        {true, 0, R"(app.gpu {"enabled":true};)"},  // the first frame: the GPU setting, no budget for 0
        {true, 0, ""},
        {true, 512, R"(app.memoryBudget {"mb":512};)"},
        {true, 512, ""},
        {false, 0, R"(app.gpu {"enabled":false};app.memoryBudget {"mb":1536};)"},  // back to automatic
        {false, 0, ""},
    };
    SettingsPush push;
    for (const auto& s : steps) {
        std::string ran;
        // Joins the commands of one frame in call order, so a missing, repeated or reordered
        // command shows up as a text difference.
        push.apply(s.gpu, s.mb, 1536, [&](std::string_view name, json::Value params) {
            ran += std::string(name) + " " + json::to_string(params) + ";";
        });
        EXPECT_EQ(ran, s.pushed) << s.gpu << " " << s.mb;
    }
}

TEST(Drops, SortedIntoLibraryFaceModelPresetsAndPhotos) {
    // Upper-case endings match as well: .XMP is a preset and .ONNX a face model. The first face
    // model wins, the empty path lands nowhere, and paths with no known ending become photos.
    // /p/.xmp is a photo too, because a name that is only a dotfile has no extension.
    const std::vector<std::string> dropped{
        "/p/a.JPG",  "/l/One.vmlx",   "",         "/p/look.XMP", "/m/face.ONNX",   "/l/Two.vmlx",
        "/p/b.cube", "/m/other.onnx", "/p/noext", "/p/.xmp",     "/p/x.lrTemplate"};
    const auto is_library = [](const std::string& p) { return p.ends_with(".vmlx"); };
    const SortedDrops s = shell::sort_drops(dropped, is_library);
    EXPECT_EQ(s.library, "/l/One.vmlx");  // the second library is ignored
    EXPECT_EQ(s.face_model, "/m/face.ONNX");
    EXPECT_EQ(s.presets, (std::vector<std::string>{"/p/look.XMP", "/p/b.cube", "/p/x.lrTemplate"}));
    EXPECT_EQ(s.photos, (std::vector<std::string>{"/p/a.JPG", "/p/noext", "/p/.xmp"}));
    // The last path component decides; an ending on a directory name does not count.
    EXPECT_FALSE(shell::is_preset_file("/dir.xmp/file"));
}

TEST(Summaries, FaceDetection) {
    // With faces found, the photo number covers only photos that have some: 3 and 0 faces give "in
    // 1 photo". With none found it is the number of photos given, 2 in the fourth row. A result
    // with a single photo drops that part. A missing or null face list counts as no faces, a
    // missing photo list as no photos.
    const struct {
        const char* result;
        const char* summary;
    } rows[] = {
        {R"({"photos":[{"faces":[1,2,3]},{"faces":[]}]})", "Found 3 faces in 1 photo"},
        {R"({"photos":[{"faces":[1]}]})", "Found 1 face"},
        {R"({"photos":[{"faces":[]}]})", "No faces found"},
        {R"({"photos":[{},{"faces":null}]})", "No faces found in 2 photos"},
        {R"({})", "No faces found in 0 photos"},
        {R"({"photos":[{"faces":[1]},{"faces":[2]}]})", "Found 2 faces in 2 photos"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::detection_summary(*json::parse(r.result)), r.summary) << r.result;
}

// Fills the photo through a mutable pointer and hands it out as const, the form the catalog map
// stores. Tests that need more fields set must copy it first.
std::shared_ptr<const catalog::Photo> photo(bool deleted, bool local, catalog::Flag flag) {
    auto p = std::make_shared<catalog::Photo>();
    p->deleted = deleted;
    p->local = local;
    p->flag = flag;
    return p;
}

TEST(Caches, CountsComputedOnlyWhenTheChangeCounterMoves) {
    catalog::Catalog c;
    c.photos.emplace(catalog::PhotoId(1), photo(false, false, catalog::Flag::Pick));
    c.photos.emplace(catalog::PhotoId(2),
                     photo(true, false, catalog::Flag::Pick));  // deleted counts only there
    c.photos.emplace(catalog::PhotoId(3), photo(true, true, catalog::Flag::None));  // local counts nowhere
    c.photos.emplace(catalog::PhotoId(4), photo(false, true, catalog::Flag::Pick));
    c.photos.emplace(catalog::PhotoId(5), photo(false, false, catalog::Flag::Reject));
    Caches caches;
    EXPECT_EQ(caches.counts(c), (LibraryCounts{2, 1, 1}));
    // Held until the end of the test: while this tree is alive a rebuilt one cannot take its
    // address, which keeps the inequality check below reliable.
    const auto tree = caches.date_groups(c);
    EXPECT_EQ(caches.computations(), 2u);
    c.photos.erase(catalog::PhotoId(1));  // unseen until the counter moves
    EXPECT_EQ(caches.counts(c), (LibraryCounts{2, 1, 1}));
    EXPECT_EQ(caches.date_groups(c), tree);
    EXPECT_EQ(caches.computations(), 2u);
    ++c.revision;
    // Photo 1 was neither deleted nor local and was a pick, so its removal takes one from the
    // first and the second number; the third stays at 1.
    EXPECT_EQ(caches.counts(c), (LibraryCounts{1, 0, 1}));
    EXPECT_NE(caches.date_groups(c), tree);  // a new handle; the old one stays valid for its holder
    EXPECT_EQ(caches.computations(), 4u);
}

TEST(Caches, FilterValuesAlbumCountsPeopleAndSuggestionsFollowTheirKeys) {
    catalog::Catalog c;
    const char* cameras[] = {"canon", "Nikon", "  ", "Canon", "canon", "Zeiss"};
    for (std::uint64_t i = 0; i < std::size(cameras); ++i) {
        auto p =
            std::make_shared<catalog::Photo>(*photo(i == 5, false, catalog::Flag::None));  // Zeiss: deleted
        p->meta.camera = cameras[i];
        c.photos.emplace(catalog::PhotoId(i + 1), std::move(p));
    }
    Caches caches;
    const auto values = caches.filter_values(c);
    // Blank and deleted cameras are left out. The order ignores case, and names that differ only
    // in case stay in photo order: photos 1, 4 and 5 give canon, Canon, canon.
    EXPECT_EQ(values->cameras, (std::vector<std::string>{"canon", "Canon", "canon", "Nikon"}));
    EXPECT_TRUE(values->lenses.empty());

    // Counts of a plain album stay for the same change counter whatever the time; a smart album with
    // relative dates is counted again each new minute.
    catalog::Album plain;
    plain.id = catalog::AlbumId(1);
    plain.photos = {catalog::PhotoId(1), catalog::PhotoId(2)};
    // The counter need not move for this album: album counts have not been asked for yet, so no
    // older answer can come back.
    c.albums.emplace(plain.id, plain);
    const auto counts = caches.album_counts(c, "2026-01-31T09:05:07");
    EXPECT_EQ(counts->at(plain.id), 2u);
    EXPECT_EQ(caches.album_counts(c, "2026-01-31T10:00:00"), counts);
    auto rules = std::make_shared<catalog::Filter>();
    rules->rule_set.emplace();
    rules->rule_set->rules.resize(1);
    // This reference points into the rules vector, which must not be resized while the field is
    // being filled.
    auto& field = rules->rule_set->rules.front().form.emplace<catalog::Rule::Field>();
    field.field = "captureDate";
    field.op = "inLast";
    field.value = *json::parse(R"({"n":30})");
    catalog::Album smart;
    smart.id = catalog::AlbumId(2);
    smart.smart = rules;
    c.albums.emplace(smart.id, smart);
    // Without this the kept counts, made when only the plain album existed, would come back.
    ++c.revision;
    const auto timed = caches.album_counts(c, "2026-01-31T10:00:00");
    EXPECT_EQ(caches.album_counts(c, "2026-01-31T10:00:59"), timed);  // the same minute
    EXPECT_NE(caches.album_counts(c, "2026-01-31T10:01:00"), timed);
    catalog::rules::set_now(std::nullopt);  // the evaluator's clock is process-wide

    // People do not depend on the person the filter names; suggestions follow their arguments.
    catalog::Filter anna;
    anna.person = "Anna";
    const auto people = caches.people(c, anna);
    EXPECT_EQ(caches.people(c, catalog::Filter{}), people);
    const auto offered = caches.suggestions(c, {"sea"}, "s", 5);
    EXPECT_EQ(caches.suggestions(c, {"sea"}, "s", 5), offered);
    // No photo here was given a keyword, so the difference lies in the handle made for the new
    // text, not in the offered words.
    EXPECT_NE(caches.suggestions(c, {"sea"}, "sk", 5), offered);
}

// While a keyword is typed each new text is ranked from the keyword uses kept for the change counter,
// with the texts the catalog gives; a keyword added to the catalog is offered once the counter moves.
TEST(Caches, TypedSuggestionsRankKeptUsesUntilTheCatalogChanges) {
    catalog::Catalog c;
    const std::vector<std::vector<std::string>> lists = {{"Sea", "sand"}, {"sea|Shore", "Sun"}, {"sand"}};
    for (std::uint64_t i = 0; i < lists.size(); ++i) {
        auto p = std::make_shared<catalog::Photo>(*photo(false, false, catalog::Flag::None));
        p->meta.keywords = lists[i];
        c.photos.emplace(catalog::PhotoId(i + 1), std::move(p));
    }
    Caches caches;
    // The catalog's own function, called without the cache, is the reference. The texts include a
    // leading blank with capitals, the part after the bar in sea|Shore, and one that is in no
    // keyword.
    for (const char* typed : {"s", " SA", "sh", "x"})
        EXPECT_EQ(*caches.suggestions(c, {"sun"}, typed, 5),
                  catalog::keyword_suggestions(c, {"sun"}, typed, 5))
            << typed;
    // Read after the loop, when the uses for this revision are already collected; "se" was not
    // typed before, so one ranking is due.
    const std::uint64_t made = caches.computations();
    (void)caches.suggestions(c, {"sun"}, "se", 5);
    EXPECT_EQ(caches.computations(), made + 1);  // the ranking alone

    auto sky = std::make_shared<catalog::Photo>(*photo(false, false, catalog::Flag::None));
    sky->meta.keywords = {"Sky"};
    c.photos.emplace(catalog::PhotoId(9), std::move(sky));
    ++c.revision;
    // Sky now appears, sand is listed once though two photos carry it, and Sun is absent because
    // the chosen "sun" matches it whatever the case.
    EXPECT_EQ(*caches.suggestions(c, {"sun"}, "s", 5),
              (std::vector<std::string>{"sand", "Sea", "sea|Shore", "Sky"}));
}

}  // namespace
}  // namespace vm::ui::shell
