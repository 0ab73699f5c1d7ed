// Record operations: new photos, start settings, the edit test, stacks, folders, fingerprint and the
// untouched test.
#include <gtest/gtest.h>

#include <catalog/folders.hpp>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <cmath>
#include <functional>
#include <limits>

namespace vm::catalog {
namespace {

// Checks the rules a photo record follows, each test starting from a small record built in code
// and changing only what it is about. Start settings come first, since the edit test compares a
// photo's settings with them. The fingerprint follows, and the untouched test then builds on it: a
// baseline is a stored fingerprint, and a local photo that has one is untouched while its current
// fingerprint still equals it. No files are opened; the paths serve only as text.
Photo new_photo(std::string path = "/home/ana/Pictures/a.jpg") {
    return Photo::make(PhotoId{1}, Source::file(std::move(path)), "a.jpg", "jpg", 4000, 3000,
                       "2024-05-17T09:05:03");
}

// Sets the kind and the format but leaves the path and name ending in jpg, so a test that varies
// the format is driven by that field and not by the file name.
Photo raw_photo(std::string format) {
    Photo p = new_photo();
    p.kind = MediaKind::Raw;
    p.format = std::move(format);
    return p;
}

TEST(CatalogModel, NewPhotoDefaults) {
    // The format is cr3, yet the kind is expected to be Image: make does not derive the kind from
    // the format, and a raw photo has to be marked as one afterwards.
    const Photo p = Photo::make(PhotoId{5}, Source::demo(2), "x.cr3", "cr3", 10, 20, "t");
    EXPECT_EQ(p.id, PhotoId{5});
    EXPECT_EQ(p.kind, MediaKind::Image);
    EXPECT_EQ(p.file_size, 0U);
    EXPECT_EQ(p.meta, Meta{});
    EXPECT_EQ(p.rating, 0);
    EXPECT_EQ(p.flag, Flag::None);
    // Stops the test when there are no settings, because the next check dereferences them.
    ASSERT_TRUE(p.develop);
    EXPECT_EQ(*p.develop, DevelopSettings{});
    EXPECT_FALSE(p.is_edited());
}

TEST(CatalogModel, RelativeWhiteBalance) {
    // Mixed-case formats match, while cr shows that the beginning of a known format is not enough.
    // The last two rows take cr3, which is otherwise relative, and turn it off by one condition
    // each: a preview-only photo, then a kind that is not Raw.
    const struct {
        const char* format;
        MediaKind kind;
        bool preview_only;
        bool relative;
    } rows[] = {
        {"NRW", MediaKind::Raw, false, true},   {"Cr3", MediaKind::Raw, false, true},
        {"rwl", MediaKind::Raw, false, true},   {"dng", MediaKind::Raw, false, false},
        {"tiff", MediaKind::Raw, false, false}, {"cr", MediaKind::Raw, false, false},
        {"cr3", MediaKind::Raw, true, false},   {"cr3", MediaKind::Image, false, false},
    };
    for (const auto& r : rows) {
        Photo p = raw_photo(r.format);
        p.kind = r.kind;
        if (r.preview_only) p.preview_only = "no decoder";
        EXPECT_EQ(p.relative_wb(), r.relative) << r.format;
    }
}

TEST(CatalogModel, StartSettings) {
    Photo cr3 = raw_photo("cr3");
    cr3.as_shot_wb = std::pair{5200.0, 8.0};
    // White balance is relative for cr3, so the as-shot pair 5200 and 8 is passed over for 6500
    // and 0. The dng below has the same pair and starts from it.
    EXPECT_EQ(cr3.camera_defaults(), DevelopSettings::for_raw(6500.0, 0.0));
    Photo dng = raw_photo("dng");
    dng.as_shot_wb = std::pair{5200.0, 8.0};
    EXPECT_EQ(dng.camera_defaults(), DevelopSettings::for_raw(5200.0, 8.0));

    Photo plain = new_photo();
    EXPECT_EQ(plain.camera_defaults(), DevelopSettings{});
    // An embedded lens is enough to switch the lens profile on, even for a photo that is not raw.
    plain.embedded_lens = EmbeddedLens{};
    DevelopSettings with_profile;
    with_profile.optics.lens_profile = true;
    EXPECT_EQ(plain.camera_defaults(), with_profile);

    DevelopSettings look;
    look.light.contrast = 20.0;
    dng.import_look = make_settings(look);
    dng.embedded_lens = EmbeddedLens{};
    // The look replaces the camera defaults as a whole: the expected value is the look alone,
    // although this photo also has an as-shot balance and an embedded lens.
    EXPECT_EQ(dng.import_defaults(), look);
}

TEST(CatalogModel, EditTest) {
    Photo p = raw_photo("dng");
    p.as_shot_wb = std::pair{5200.0, 8.0};
    p.develop = make_settings(p.import_defaults());
    EXPECT_FALSE(p.is_edited());

    DevelopSettings other_wb = p.import_defaults();
    other_wb.wb.temp = 4000.0;  // a different as-shot balance is no edit
    p.develop = make_settings(other_wb);
    EXPECT_FALSE(p.is_edited());

    DevelopSettings exposed = p.import_defaults();
    exposed.light.exposure = 0.5;
    p.develop = make_settings(exposed);
    EXPECT_TRUE(p.is_edited());

    DevelopSettings look;
    look.light.contrast = 20.0;
    Photo q = new_photo();
    q.import_look = make_settings(look);
    // The settings here differ from the look the photo was imported with, so differing from the
    // import look is not by itself an edit.
    q.develop = make_settings(DevelopSettings{});  // reset after a look: unedited settings
    EXPECT_FALSE(q.is_edited());
}

TEST(CatalogModel, StackPosition) {
    // Photo 4 is listed twice, at 0 and 2, and the first place wins. An absent photo gives no
    // position rather than the list's length.
    const Stack s{StackId{1}, {PhotoId{4}, PhotoId{2}, PhotoId{4}}, false};
    EXPECT_EQ(s.position(PhotoId{4}), 0U);
    EXPECT_EQ(s.position(PhotoId{2}), 1U);
    EXPECT_EQ(s.position(PhotoId{3}), std::nullopt);
}

TEST(CatalogModel, FolderOfPhoto) {
    // A file in the root keeps the slash as its folder, while a bare name has none. Dot parts
    // cancel out, backslashes become slashes, the drive letter is lowered but Photos keeps its
    // case, and the long UNC form comes out in the same //nas/share form as the plain one.
    const struct {
        const char* path;
        std::optional<std::string> folder;
    } rows[] = {
        {"/a.jpg", "/"},
        {"/home/ana/./x/../b.jpg", "/home/ana"},
        {"photos/2025/a.jpg", "photos/2025"},
        {"a.jpg", std::nullopt},
        {"C:\\Photos\\a.jpg", "c:/Photos"},
        {"//nas/share/a.jpg", "//nas/share"},
        {"\\\\?\\UNC\\nas\\share\\x\\a.jpg", "//nas/share/x"},
    };
    for (const auto& r : rows) EXPECT_EQ(folder_of(new_photo(r.path)), r.folder) << r.path;
    Photo demo = new_photo();
    demo.source = Source::demo(1);
    EXPECT_EQ(folder_of(demo), std::nullopt);
}

TEST(CatalogModel, FingerprintIsTheHashOfTheTextWithoutBaseline) {
    Photo p = new_photo();
    p.meta.keywords = {"a"};
    const std::uint64_t before = p.fingerprint();
    EXPECT_EQ(before, json::fnv1a64(to_compact(p)));
    EXPECT_EQ(json::fnv1a64(""), 0xcbf29ce484222325ULL);
    // The baseline stores the fingerprint but stays out of the hashed text. Were it included,
    // storing it would change the fingerprint at once, and no photo could match its own baseline.
    p.set_local_baseline();
    ASSERT_TRUE(p.local_baseline);
    EXPECT_EQ(*p.local_baseline, before);
    EXPECT_EQ(p.fingerprint(), before);
    p.set_local_baseline();
    EXPECT_EQ(*p.local_baseline, before);

    // NaN, infinity and an absent optional number hash alike (all written null).
    Photo nan = new_photo();
    nan.duration = std::numeric_limits<double>::quiet_NaN();
    Photo absent = new_photo();
    // It follows that a duration going from absent to NaN does not count as a change.
    EXPECT_EQ(nan.fingerprint(), absent.fingerprint());
}

TEST(CatalogModel, EveryWrittenFieldCountsInTheFingerprint) {
    // Each entry changes one thing. Several add an empty or default value, such as a Region or an
    // Analysis, to show that its mere presence alters the hash.
    const std::function<void(Photo&)> changes[] = {
        [](Photo& p) { p.rating = 3; },
        [](Photo& p) { p.meta.keywords.push_back("k"); },
        [](Photo& p) {
            DevelopSettings s;
            s.light.exposure = 0.01;
            p.develop = make_settings(s);
        },
        [](Photo& p) {
            p.history.push_back(HistoryStep{"Exposure", make_settings(DevelopSettings{})});
        },
        [](Photo& p) {
            p.versions.push_back(Version{"V", "t", make_settings(DevelopSettings{}), false});
        },
        [](Photo& p) { p.file_size = 1; },
        [](Photo& p) { p.captured = "2024-01-01T00:00:00"; },
        [](Photo& p) { p.meta.regions.push_back(Region{}); },
        [](Photo& p) { p.analysis = Analysis{}; },
        [](Photo& p) { p.id = PhotoId{2}; },
    };
    const Photo base = new_photo();
    const std::uint64_t h = base.fingerprint();
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy for each change keeps them from adding up, so a field missing from the hash
        // cannot hide behind an earlier one.
        Photo p = base;
        changes[i](p);
        EXPECT_NE(p.fingerprint(), h) << "change " << i;
    }
    Photo p = base;
    // Adding a step and removing it brings the old hash back: it depends on the present content,
    // not on how the record got there.
    p.history.push_back(HistoryStep{"A", make_settings(DevelopSettings{})});
    p.history.pop_back();
    EXPECT_EQ(p.fingerprint(), h);
}

TEST(CatalogModel, UntouchedTest) {
    Photo p = new_photo();
    // Needed for every true result below, since a photo that is not local never counts as
    // untouched.
    p.local = true;
    EXPECT_TRUE(p.untouched_local());  // no baseline, nothing worked on
    p.set_local_baseline();
    EXPECT_TRUE(p.untouched_local());

    // With a baseline: any written change touches, changing it back untouches.
    p.rating = 3;
    EXPECT_FALSE(p.untouched_local());
    p.rating = 0;
    EXPECT_TRUE(p.untouched_local());
    p.meta.title = "t";
    EXPECT_FALSE(p.untouched_local());
    p.meta.title.clear();
    EXPECT_TRUE(p.untouched_local());
    // Facts about the file, not work by the user. With a baseline the whole fingerprint is
    // compared, so they touch the photo; once the baseline is dropped, only work on the photo is
    // looked for and the same record is untouched again.
    for (const std::function<void(Photo&)>& file_fact : std::initializer_list<std::function<void(Photo&)>>{
             [](Photo& q) { q.file_size = 9; }, [](Photo& q) { q.meta.regions.push_back(Region{}); },
             [](Photo& q) { q.captured = "2020-01-01T00:00:00"; }}) {
        Photo with = p;
        file_fact(with);
        EXPECT_FALSE(with.untouched_local());
        Photo without = with;
        without.local_baseline.reset();
        EXPECT_TRUE(without.untouched_local());
    }

    // Never untouched, whatever the baseline.
    const std::function<void(Photo&)> never[] = {
        [](Photo& q) { q.copy_of = PhotoId{9}; },     [](Photo& q) { q.copy_name = "c"; },
        [](Photo& q) { q.deleted = true; },           [](Photo& q) { q.local = false; },
        [](Photo& q) { q.source = Source::demo(1); }, [](Photo& q) { q.source = Source::file("a.jpg"); },
    };
    for (const auto& f : never) {
        Photo q = p;
        f(q);
        // Taken after the change, so the fingerprint matches and the false result must come from a
        // check of the field itself.
        q.set_local_baseline();
        EXPECT_FALSE(q.untouched_local());
    }

    // Without a baseline: work on the photo touches it.
    const std::function<void(Photo&)> work[] = {
        [](Photo& q) { q.flag = Flag::Reject; },
        [](Photo& q) { q.label = ColorLabel::Green; },
        [](Photo& q) { q.meta.keywords = {"k"}; },
        [](Photo& q) { q.meta.copyright_status = CopyrightStatus::Copyrighted; },
        [](Photo& q) {
            q.meta.gps = std::pair{1.0, 2.0};
        },
        [](Photo& q) { q.analysis = Analysis{}; },
        [](Photo& q) { q.edited = "t"; },
        [](Photo& q) {
            DevelopSettings s;
            s.detail.sharpen_amount = 1.0;
            q.develop = make_settings(s);
        },
    };
    // A new record instead of a copy of p, which carries a baseline by now and would be judged by
    // its fingerprint, leaving the field checks untested.
    Photo bare = new_photo();
    bare.local = true;
    for (const auto& f : work) {
        Photo q = bare;
        f(q);
        EXPECT_FALSE(q.untouched_local());
    }
}

}  // namespace
}  // namespace vm::catalog
