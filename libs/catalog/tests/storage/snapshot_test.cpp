#include "snapshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <catalog/journal.hpp>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "object_end.hpp"
#include "photo_map_scan.hpp"
#include "sample_catalog.hpp"
#include "shared_settings.hpp"

namespace vm::catalog {
namespace {

// Collects what a writer produces.
class StringOut final : public OutStream {
  public:
    IoStatus write(std::string_view b) override {
        text += b;
        return {};
    }
    std::uint64_t count() const noexcept override { return text.size(); }
    std::string text;
};

TEST(Snapshot, StreamedAndStringFormsAgreeAndReadBackToTheSameCatalog) {
    const Catalog cat = testing::sample_catalog(300);
    StringOut out;
    ASSERT_TRUE(journal::write_snapshot(out, 44, cat));
    const std::string text = journal::snapshot_text(44, cat);
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(
        text.rfind("{\"format\":\"velmora-catalog\",\"version\":3,\"seq\":44,\"catalog\":{\"photos\":{\"1\":",
                   0),
        0u);
    EXPECT_EQ(text.back(), '\n');

    for (auto parallel : {snapshot::Parallel::Yes, snapshot::Parallel::No}) {
        snapshot::Reader reader(text, parallel);
        auto header = reader.header();
        ASSERT_TRUE(header) << header.error().to_string();
        EXPECT_EQ(header->format, "velmora-catalog");
        EXPECT_EQ(header->version, 3u);
        EXPECT_EQ(reader.took_quick_road(), parallel == snapshot::Parallel::Yes);
        auto file = reader.file();
        ASSERT_TRUE(file) << file.error().to_string();
        EXPECT_EQ(file->seq, 44u);
        EXPECT_EQ(file->catalog.to_snapshot(), cat.to_snapshot());
    }
    auto sequential = snapshot::read_sequential(text);
    ASSERT_TRUE(sequential);
    EXPECT_EQ(sequential->catalog.to_snapshot(), cat.to_snapshot());

    // The background writer's picture of the catalog writes the same bytes, also without photos.
    StringOut from_copy;
    ASSERT_TRUE(snapshot::write_snapshot(from_copy, 44, snapshot::CatalogCopy::of(cat)));
    EXPECT_EQ(from_copy.text, text);
    Catalog no_photos = cat;
    no_photos.photos.clear();
    StringOut empty;
    ASSERT_TRUE(snapshot::write_snapshot(empty, 3, snapshot::CatalogCopy::of(no_photos)));
    EXPECT_EQ(empty.text, journal::snapshot_text(3, no_photos));
}

// The photo records are serialised in chunks side by side and written in order: every size around
// the chunk boundaries, and more chunks than are on the way at once, gives the bytes of the
// sequential writer, from the catalog and from its copy.
TEST(Snapshot, ChunkedPhotoWritesGiveTheSequentialBytesAtEverySize) {
    for (const std::size_t photos : {1u, 255u, 256u, 257u, 512u, 513u, 8448u, 9000u}) {
        const Catalog cat = testing::sample_catalog(photos);
        const std::string text = journal::snapshot_text(7, cat);
        StringOut out;
        ASSERT_TRUE(journal::write_snapshot(out, 7, cat)) << photos;
        EXPECT_EQ(out.text, text) << photos;
        StringOut from_copy;
        snapshot::CatalogCopy copy = snapshot::CatalogCopy::of(cat);
        ASSERT_TRUE(snapshot::write_snapshot(from_copy, 7, std::move(copy))) << photos;
        EXPECT_EQ(from_copy.text, text) << photos;
        // The copy let go of each record once written: the catalog holds the only handles again.
        for (const auto& [id, photo] : cat.photos)
            EXPECT_EQ(photo.use_count(), 1) << photos << " " << id.value;
    }
}

// A catalog read back from its snapshot holds one settings handle per distinct settings text, shared
// by photos in many chunks (and by a photo's settings and its history step): the chunked writers,
// which encode each shared handle once per chunk, give the bytes they were read from.
TEST(Snapshot, PhotosSharingSettingsHandlesWriteTheBytesTheyWereReadFrom) {
    for (const std::size_t photos : {40u, 257u, 9000u}) {
        const std::string text = journal::snapshot_text(9, testing::sample_catalog(photos));
        snapshot::Reader reader(text);
        ASSERT_TRUE(reader.header()) << photos;
        auto file = reader.file();
        ASSERT_TRUE(file) << photos;
        const Catalog& cat = file->catalog;
        std::set<const DevelopSettings*> handles;
        for (const auto& [id, photo] : cat.photos) handles.insert(photo->develop.get());
        ASSERT_LT(handles.size(), 5u) << photos;  // the defaults and three exposures
        StringOut out;
        ASSERT_TRUE(journal::write_snapshot(out, 9, cat)) << photos;
        EXPECT_EQ(out.text, text) << photos;
        StringOut from_copy;
        ASSERT_TRUE(snapshot::write_snapshot(from_copy, 9, snapshot::CatalogCopy::of(cat))) << photos;
        EXPECT_EQ(from_copy.text, text) << photos;
    }
}

// A stream that refuses every write after its first `accept` bytes.
class FailingOut final : public OutStream {
  public:
    explicit FailingOut(std::size_t accept) : accept_(accept) {}
    IoStatus write(std::string_view b) override {
        if (taken_ + b.size() > accept_) return io_fail(IoError::make(IoErrorKind::Other, "disk full"));
        taken_ += b.size();
        return {};
    }
    std::uint64_t count() const noexcept override { return taken_; }

  private:
    std::size_t accept_;
    std::size_t taken_ = 0;
};

TEST(Snapshot, AStreamThatFailsMidwayFailsTheWriteWithItsErrorAndStopsWriting) {
    const Catalog cat = testing::sample_catalog(9000);
    const std::size_t size = journal::snapshot_text(7, cat).size();
    for (const std::size_t accept : {std::size_t{0}, size / 3, size - 1}) {
        FailingOut out(accept);
        auto written = journal::write_snapshot(out, 7, cat);
        ASSERT_FALSE(written) << accept;
        EXPECT_NE(written.error().message.find("disk full"), std::string::npos) << written.error().message;
        FailingOut out_copy(accept);
        EXPECT_FALSE(snapshot::write_snapshot(out_copy, 7, snapshot::CatalogCopy::of(cat))) << accept;
    }
}

// The copy holds every photo handle in identifier order however the identifiers are spread: the
// photo map is read in several runs of identifiers, so empty runs, crowded runs and identifiers at
// both ends of the number range must all come out whole and in order.
TEST(Snapshot, CatalogCopyHoldsEveryPhotoHandleInIdentifierOrder) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> dense(1000);
    std::iota(dense.begin(), dense.end(), 1);
    std::vector<std::uint64_t> crowded = {3, 1u << 20};  // one gap leaves most runs empty
    for (std::uint64_t id = 10; id < 200; ++id) crowded.push_back(id);
    const std::vector<std::vector<std::uint64_t>> cases = {
        {},
        {7},
        {5, 6},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        dense,
        crowded,
        {0, kMax},
        {1, 2, 3, kMax},
        {kMax - 9, kMax - 8, kMax - 7, kMax - 3, kMax - 1, kMax},
    };
    for (const auto& ids : cases) {
        Catalog cat;
        for (std::uint64_t id : ids) cat.photos.emplace(PhotoId{id}, std::make_shared<Photo>());
        const auto copy = snapshot::CatalogCopy::of(cat);
        ASSERT_EQ(copy.photos.size(), cat.photos.size()) << ids.size() << " ids";
        auto it = cat.photos.begin();
        for (const auto& [id, handle] : copy.photos) {
            EXPECT_EQ(id, it->first);
            EXPECT_EQ(handle, it->second);
            ++it;
        }
        // The copy shares the records, so a later change to the catalog makes a new record.
        if (!ids.empty()) {
            const PhotoId last = std::prev(cat.photos.end())->first;
            auto changed = cat.photo_mut(last);
            ASSERT_TRUE(changed);
            EXPECT_NE(*changed, copy.photos.back().second.get());
        }
    }
}

TEST(Snapshot, TheCatalogObjectLeavesOutEmptyMapsAndOrdersIdsByNumber) {
    EXPECT_EQ(
        journal::snapshot_text(0, Catalog{}),
        "{\"format\":\"velmora-catalog\",\"version\":3,\"seq\":0,\"catalog\":{\"photos\":{},\"albums\":{},"
        "\"next_photo\":0,\"next_album\":0,\"next_stack\":0}}\n");
    Catalog cat;
    for (std::uint64_t id : {10u, 9u})
        cat.photos.emplace(PhotoId{id}, std::make_shared<Photo>(testing::sample_photo(id)));
    const std::string text = journal::snapshot_text(1, cat);
    EXPECT_LT(text.find("\"9\":{"), text.find("\"10\":{"));
}

// Texts the quick reads cannot take as they are, or must read with care: each gives the same header
// as the record reader and the same result or error as the sequential reader.
TEST(Snapshot, TheSplitReadAgreesWithTheSequentialReadOnUnusualTexts) {
    const Catalog cat = testing::sample_catalog(4);
    const std::string body = cat.to_snapshot();
    const std::string photo1 = to_compact(testing::sample_photo(1));
    Photo tricky = testing::sample_photo(1);
    tricky.meta.title = "a\"}]{[\\\"";  // braces, brackets, escaped quotes and backslashes in a string
    tricky.meta.caption = "\\";
    const std::string tricky_text = to_compact(tricky);
    const std::string texts[] = {
        // keys in another order, unknown keys, spaces and line breaks between tokens
        "{\"catalog\":" + body +
            ", \"extra\":[1,{\"a\":2}],\n \"seq\":9,\"version\":3,\"format\":\"velmora-catalog\"}\n",
        // strings that hold braces, brackets, quotes and backslashes
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{"1":)" + tricky_text +
            ",\"2\":" + photo1 + R"(},"albums":{},"next_photo":3,"next_album":1}})",
        // a syntax error inside a photo record of a newer version
        R"({"format":"velmora-catalog","version":5,"seq":1,"catalog":{"photos":{"1":{"id":1,,}},"albums":{},"next_photo":2,"next_album":1}})",
        // a repeated photo id keeps the last record
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{"1":)" + photo1 +
            ",\"1\":" + photo1 + R"(},"albums":{},"next_photo":2,"next_album":1}})",
        // a photo key that is not a plain decimal
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{"01":)" + photo1 +
            R"(},"albums":{},"next_photo":2,"next_album":1}})",
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{"x":1},"albums":{},"next_photo":2,"next_album":1}})",
        // a photo record of the wrong shape, a missing key, a repeated key, a catalog that is no object
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{"1":{"id":"one"}},"albums":{},"next_photo":2,"next_album":1}})",
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{},"albums":{},"next_photo":2}})",
        R"({"format":"velmora-catalog","version":3,"seq":1,"seq":2,"catalog":{"photos":{},"albums":{},"next_photo":2,"next_album":1}})",
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{},"photos":{},"albums":{},"next_photo":2,"next_album":1}})",
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":[]})",
        R"({"format":"velmora-catalog","version":3,"catalog":{"photos":{},"albums":{},"next_photo":2,"next_album":1}})",
    };
    for (const std::string& text : texts) {
        snapshot::Reader reader(text);
        auto header = reader.header();
        EXPECT_EQ(header, snapshot::read_header_record(text)) << text;
        if (!header) continue;
        if (text.find(tricky_text) != std::string::npos) {
            EXPECT_TRUE(reader.took_quick_road());
        }
        auto split = reader.file();
        auto sequential = snapshot::read_sequential(text);
        ASSERT_EQ(bool(split), bool(sequential)) << text;
        if (split) {
            EXPECT_EQ(split->seq, sequential->seq);
            EXPECT_EQ(split->catalog.to_snapshot(), sequential->catalog.to_snapshot()) << text;
        } else {
            EXPECT_EQ(split.error(), sequential.error()) << text;
        }
    }
}

// The photo map cut in slices side by side gives the records, end and answer of one scan from the
// start, whatever the slice size: with record joints inside records (`},"7":{` in a member this
// version does not know), space between records, a record longer than many slices, a map followed by
// another map of the same shape, and maps the quick scan refuses.
TEST(Snapshot, TheSlicedScanOfThePhotoMapGivesTheRecordsOfOneScan) {
    auto record = [](std::uint64_t id, std::string_view inside = {}) {
        std::string t = to_compact(testing::sample_photo(id));
        if (!inside.empty()) t.insert(1, std::string(inside) + ",");
        return t;
    };
    auto map_of = [&](std::size_t n, auto&& entry) {
        std::string m = "{";
        for (std::size_t i = 1; i <= n; ++i) m += (i > 1 ? "," : "") + entry(i);
        return m + "}";
    };
    Photo long_photo = testing::sample_photo(5);
    long_photo.meta.caption = std::string(3000, 'c');
    const std::string joints = R"("zz":{"a":{},"7":{"b":[{}]},"8":{}})";
    struct Map {
        std::string text;
        bool ok;  // the quick scan takes it
    };
    const Map maps[] = {
        {map_of(20, [&](std::size_t i) { return fmt::format("\"{}\":{}", i, record(i)); }), true},
        {map_of(20,
                [&](std::size_t i) { return fmt::format("\"{}\":{}", i, record(i, i % 3 ? joints : "")); }),
         true},
        {map_of(9, [&](std::size_t i) { return fmt::format("\n \"{}\" : {} ", i, record(i)); }), true},
        {map_of(9,
                [&](std::size_t i) {
                    return fmt::format("\"{}\":{}", i, i == 5 ? to_compact(long_photo) : record(i));
                }) +
             R"(,"albums":{"1":{"id":1,"name":"a"},"2":{"id":2,"name":"b"}}})",
         true},
        {map_of(12,
                [&](std::size_t i) { return fmt::format("\"{}{}\":{}", i == 7 ? "0" : "", i, record(i)); }),
         false},
        {map_of(12, [&](std::size_t i) { return fmt::format("\"{}\":{}", i, i == 11 ? "[1]" : record(i)); }),
         false},
        {map_of(6, [&](std::size_t i) { return fmt::format("\"{}\":{}", i, record(i)); }).substr(0, 2000),
         false},
        {"{ }", true},
    };
    for (const auto& [text, takes] : maps) {
        std::vector<snapshot::PhotoAt> one;
        std::size_t one_end = 0;
        const bool one_ok = snapshot::scan_photo_map(text, 0, one, one_end, 0);
        EXPECT_EQ(one_ok, takes) << text.substr(0, 80);
        for (std::size_t slice : {1, 5, 17, 64, 300, 5000, 1 << 20}) {
            std::vector<snapshot::PhotoAt> sliced;
            std::size_t sliced_end = 0;
            const bool ok = snapshot::scan_photo_map(text, 0, sliced, sliced_end, slice);
            ASSERT_EQ(ok, one_ok) << "slice " << slice << ": " << text.substr(0, 80);
            if (!ok) continue;
            EXPECT_EQ(sliced_end, one_end) << "slice " << slice;
            ASSERT_EQ(sliced.size(), one.size()) << "slice " << slice;
            for (std::size_t k = 0; k < one.size(); ++k) {
                EXPECT_EQ(sliced[k].id, one[k].id) << "slice " << slice << " record " << k;
                EXPECT_EQ(sliced[k].begin, one[k].begin) << "slice " << slice << " record " << k;
                EXPECT_EQ(sliced[k].end, one[k].end) << "slice " << slice << " record " << k;
            }
        }
    }
    // The whole file read through small slices is the file read one record after another.
    const std::string file = R"({"format":"velmora-catalog","version":3,"seq":4,"catalog":{"photos":)" +
                             maps[1].text + R"(,"albums":{},"next_photo":21,"next_album":1}})";
    auto sequential = snapshot::read_sequential(file);
    ASSERT_TRUE(sequential);
    for (std::size_t slice : {3, 40, 700}) {
        snapshot::Reader reader(file, snapshot::Parallel::Yes, slice);
        ASSERT_TRUE(reader.header());
        EXPECT_TRUE(reader.took_quick_road());
        auto split = reader.file();
        ASSERT_TRUE(split) << "slice " << slice;
        EXPECT_EQ(split->catalog.photos.size(), 20u);
        EXPECT_EQ(split->catalog.to_snapshot(), sequential->catalog.to_snapshot()) << "slice " << slice;
    }
}

// The photo map read slice by slice while it is cut, and taken into the catalog in order while later
// slices are read, gives the answer of the read one record after another on 1, 2, 3 and 8 threads: for
// slices smaller than a record (records split across slice edges) and larger, and with one byte of the
// photo map damaged at every place in turn.
TEST(Snapshot, ThePhotoMapReadWhileItIsCutGivesTheSequentialAnswerOnAnyNumberOfThreads) {
    constexpr std::size_t kPhotos = 5;
    constexpr std::size_t kDamageStep = 7;  // every seventh byte of the photo map
    Catalog cat = testing::sample_catalog(kPhotos);
    Photo tricky = testing::sample_photo(3);
    tricky.meta.title = "a\"},\"9\":{[\\\"";  // a record joint, brackets and escapes inside a string
    cat.photos[PhotoId{3}] = std::make_shared<Photo>(tricky);
    const std::string clean = journal::snapshot_text(7, cat);
    const std::size_t map_begin = clean.find("{\"1\":");
    const std::size_t map_end = clean.find(",\"albums\"");
    ASSERT_NE(map_begin, std::string::npos);
    ASSERT_NE(map_end, std::string::npos);
    std::vector<std::string> texts{clean};
    for (std::size_t at = map_begin; at < map_end; at += kDamageStep) {
        std::string damaged = clean;
        damaged[at] = damaged[at] == '#' ? '%' : '#';
        texts.push_back(std::move(damaged));
    }
    // What a reading answers: the header's error, the file's error or the catalog's snapshot text.
    auto answer = [](const json::Result<snapshot::Header>& header, const json::Result<snapshot::File>* file) {
        if (!header) return "header: " + header.error().to_string();
        if (!*file) return "file: " + file->error().to_string();
        return fmt::format("seq {}: {}", (*file)->seq, (*file)->catalog.to_snapshot());
    };
    std::vector<std::string> expected;
    std::size_t refused = 0;
    for (const std::string& text : texts) {
        const auto header = snapshot::read_header_record(text);
        const auto file = snapshot::read_sequential(text);
        expected.push_back(answer(header, &file));
        if (!header || !file) ++refused;
    }
    EXPECT_GT(refused, texts.size() / 4);  // the damage reaches the syntax in many places
    EXPECT_EQ(expected[0], fmt::format("seq 7: {}", cat.to_snapshot()));
    for (const int threads : {1, 2, 3, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(threads));
        for (const std::size_t slice : {std::size_t{64}, std::size_t{700}}) {
            for (std::size_t k = 0; k < texts.size(); ++k) {
                snapshot::Reader reader(texts[k], snapshot::Parallel::Yes, slice);
                const auto header = reader.header();
                if (k == 0) {
                    EXPECT_TRUE(reader.took_quick_road()) << threads << " threads, slice " << slice;
                }
                const json::Result<snapshot::File> file =
                    header ? reader.file() : json::Result<snapshot::File>(json::fail(std::string("unread")));
                ASSERT_EQ(answer(header, &file), expected[k])
                    << threads << " threads, slice " << slice << ", text " << k;
            }
        }
    }
}

// Photos whose settings texts are the same share one handle; every record reads as it reads alone.
TEST(Snapshot, PhotosWithTheSameSettingsTextShareOneHandleAndReadAsAlone) {
    constexpr std::size_t kPhotos = 300;
    const Catalog cat = testing::sample_catalog(kPhotos);
    const std::string text = journal::snapshot_text(5, cat);
    auto check = [&](const Catalog& read, std::size_t most_handles_per_text, const char* road) {
        ASSERT_EQ(read.photos.size(), kPhotos) << road;
        std::map<std::string, std::set<const DevelopSettings*>> handles;  // by settings text
        for (const auto& [id, photo] : read.photos) {
            const std::string alone = to_compact(*cat.photos.at(id));
            json::Lexer lx(alone);
            auto expected = read_photo(lx);
            ASSERT_TRUE(expected) << road;
            EXPECT_EQ(*photo, *expected) << road << " photo " << id.value;
            EXPECT_EQ(to_compact(*photo), alone) << road;
            handles[develop::to_compact(*photo->develop)].insert(photo->develop.get());
            for (const HistoryStep& h : photo->history)
                handles[develop::to_compact(*h.settings)].insert(h.settings.get());
        }
        EXPECT_GT(handles.size(), 2u) << road;
        for (const auto& [settings, held] : handles) EXPECT_LE(held.size(), most_handles_per_text) << road;
    };
    for (auto parallel : {snapshot::Parallel::Yes, snapshot::Parallel::No}) {
        snapshot::Reader reader(text, parallel);
        ASSERT_TRUE(reader.header());
        auto file = reader.file();
        ASSERT_TRUE(file);
        check(file->catalog, 1, parallel == snapshot::Parallel::Yes ? "parallel" : "one after another");
    }
    auto sequential = snapshot::read_sequential(text);
    ASSERT_TRUE(sequential);
    check(sequential->catalog, 1, "sequential");
}

// A catalog of unusual records read on the quick road, at any number of threads and slice size, gives
// every record as it reads alone (no settings shared) and the catalog it was written from: a caption of
// 200,000 bytes with escapes and multi-byte letters, two thousand keywords, a deleted photo, long
// histories whose steps come back to earlier settings, and stacks.
TEST(Snapshot, UnusualRecordsReadOnTheQuickRoadAsTheyReadAlone) {
    Catalog cat = testing::sample_catalog(400);
    const auto edit = [&](std::uint64_t id, const auto& change) {
        Photo p = *cat.photos.at(PhotoId{id});
        change(p);
        cat.photos[PhotoId{id}] = std::make_shared<Photo>(std::move(p));
    };
    edit(5, [](Photo& p) {
        std::string caption;
        while (caption.size() < 200'000) caption += "é \"quoted\" \\ tab\t line\n 日本 },\"7\":{ ";
        p.meta.caption = caption;
    });
    edit(6, [](Photo& p) {
        p.meta.keywords.clear();
        for (int k = 0; k < 2000; ++k)
            p.meta.keywords.push_back(fmt::format("Places|Country {}|Town {}", k % 40, k));
    });
    edit(7, [](Photo& p) { p.deleted = true; });
    for (std::uint64_t id : {8, 9, 10, 200}) {
        edit(id, [&](Photo& p) {
            p.history.clear();
            for (int step = 0; step < 12; ++step) {
                DevelopSettings d;
                d.light.exposure = 0.25 * (step % 5);  // every fifth step back where it began
                d.light.contrast = static_cast<double>(id);
                p.history.push_back(
                    HistoryStep{fmt::format("Step {}", step), std::make_shared<DevelopSettings>(d)});
            }
            p.develop = p.history.back().settings;
        });
    }
    Stack collapsed;
    collapsed.id = StackId{cat.next_stack};
    collapsed.photos = {PhotoId{8}, PhotoId{9}, PhotoId{10}};
    collapsed.collapsed = true;
    cat.stacks.emplace(collapsed.id, collapsed);
    cat.next_stack = collapsed.id.value + 1;
    const std::string text = journal::snapshot_text(9, cat);
    const std::string written = cat.to_snapshot();
    for (const int threads : {1, 2, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(threads));
        for (const std::size_t slice : {std::size_t{700}, snapshot::kPhotoMapSlice}) {
            const std::string road = fmt::format("{} threads, slice {}", threads, slice);
            snapshot::Reader reader(text, snapshot::Parallel::Yes, slice);
            ASSERT_TRUE(reader.header()) << road;
            EXPECT_TRUE(reader.took_quick_road()) << road;
            auto file = reader.file();
            ASSERT_TRUE(file) << road;
            EXPECT_EQ(file->seq, 9u) << road;
            EXPECT_EQ(file->catalog.to_snapshot(), written) << road;
            ASSERT_EQ(file->catalog.photos.size(), cat.photos.size()) << road;
            for (const auto& [id, photo] : file->catalog.photos) {
                const std::string alone = to_compact(*cat.photos.at(id));
                json::Lexer lx(alone);
                auto expected = read_photo(lx);
                ASSERT_TRUE(expected) << road;
                ASSERT_EQ(*photo, *expected) << road << " photo " << id.value;
            }
            EXPECT_EQ(file->catalog.stacks, cat.stacks) << road;
        }
    }
}

// The member of the photo map for a sample photo whose develop settings and history have the texts
// given.
std::string photo_member(int id, std::string_view develop, std::string_view history = "[]") {
    Photo p = testing::sample_photo(static_cast<std::uint64_t>(id));
    p.history.clear();
    std::string t = to_compact(p);
    const std::size_t at = t.find("\"develop\":") + std::string_view("\"develop\":").size();
    const std::size_t end = t.find(",\"edited\":", at);
    t.replace(at, end - at, develop);
    const std::size_t h = t.find("\"history\":[]");
    t.replace(h, std::string_view("\"history\":[]").size(), "\"history\":" + std::string(history));
    return fmt::format("\"{}\":{}", id, t);
}

// Two settings texts of one length whose CRC-32 is the same: the default settings with an exposure and
// a contrast written with eight digits each, six of them drawn at random, found among a million such
// texts. (The checksum is linear: texts that differ in fewer than 33 bits never share it.)
std::pair<std::string, std::string> settings_of_one_checksum() {
    const std::string plain = develop::to_compact(DevelopSettings{});
    const std::size_t exposure = plain.find("\"exposure\":0.0") + std::string_view("\"exposure\":").size();
    const std::size_t contrast = plain.find("\"contrast\":0.0") + std::string_view("\"contrast\":").size();
    std::unordered_map<std::uint32_t, std::string> seen;
    std::uint64_t state = 1;
    for (int n = 0; n < 1'000'000; ++n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const auto digits = [&](int shift) { return (state >> shift) % 1'000'000; };
        std::string text = plain;
        // The later member first, so that the earlier one's place stands; a last digit of 7 keeps every
        // number at its eight shortest digits.
        text.replace(contrast, 3, fmt::format("0.1{:06}7", digits(40)));
        text.replace(exposure, 3, fmt::format("0.1{:06}7", digits(10)));
        auto [it, added] = seen.try_emplace(journal::crc32(text), text);
        if (!added && it->second != text) return {it->second, text};
    }
    return {};
}

// Settings texts that share their checksum and length but differ keep handles of their own on every
// road and any number of threads; each is still shared by the photos and history steps that hold it.
TEST(Snapshot, SettingsTextsOfOneChecksumKeepHandlesOfTheirOwn) {
    const auto [first, second] = settings_of_one_checksum();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(journal::crc32(first), journal::crc32(second));
    ASSERT_EQ(first.size(), second.size());
    ASSERT_NE(first, second);
    // Between the two, enough other texts that neither is among a thread's recent texts any more.
    std::vector<std::string> texts{first, second};
    DevelopSettings other;
    for (int k = 1; k <= 12; ++k) {
        other.light.contrast = k;
        texts.push_back(develop::to_compact(other));
    }
    texts.push_back(second);
    texts.push_back(first);
    std::string map;
    std::vector<std::pair<std::string, std::string>> written;  // each photo's settings and its step's
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& step = texts[(i + 1) % texts.size()];
        const std::string history = R"([{"label":"Exposure","settings":)" + step + "}]";
        map += (i ? "," : "") + photo_member(static_cast<int>(i + 1), texts[i], history);
        written.emplace_back(texts[i], step);
    }
    const std::string text =
        R"({"format":"velmora-catalog","version":3,"seq":1,"catalog":{"photos":{)" + map +
        fmt::format(R"(}},"albums":{{}},"next_photo":{},"next_album":1}}}})", texts.size() + 1) + "\n";
    auto check = [&](const Catalog& read, const std::string& road) {
        ASSERT_EQ(read.photos.size(), texts.size()) << road;
        std::map<std::string, std::set<const DevelopSettings*>> handles;  // by settings text
        for (const auto& [id, photo] : read.photos) {
            const auto& [settings, step] = written[id.value - 1];
            EXPECT_EQ(develop::to_compact(*photo->develop), settings) << road << " photo " << id.value;
            ASSERT_EQ(photo->history.size(), 1u) << road;
            EXPECT_EQ(develop::to_compact(*photo->history[0].settings), step)
                << road << " photo " << id.value;
            handles[settings].insert(photo->develop.get());
            handles[step].insert(photo->history[0].settings.get());
        }
        EXPECT_EQ(handles.size(), texts.size() - 2) << road;
        for (const auto& [settings, held] : handles) EXPECT_EQ(held.size(), 1u) << road;
        EXPECT_NE(*handles[first].begin(), *handles[second].begin()) << road;
    };
    auto sequential = snapshot::read_sequential(text);
    ASSERT_TRUE(sequential) << sequential.error().to_string();
    check(sequential->catalog, "sequential");
    for (const int threads : {1, 2, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                        static_cast<std::size_t>(threads));
        for (auto parallel : {snapshot::Parallel::Yes, snapshot::Parallel::No}) {
            snapshot::Reader reader(text, parallel, 700);
            ASSERT_TRUE(reader.header());
            auto file = reader.file();
            ASSERT_TRUE(file);
            check(file->catalog,
                  fmt::format("{} threads, {}", threads,
                              parallel == snapshot::Parallel::Yes ? "parallel" : "one after another"));
        }
    }
}

// Each body (the photo map's members) read with shared settings gives the catalog or the error
// of reading it without.
void expect_shared_read_as_plain(const std::vector<std::vector<std::string>>& bodies) {
    for (const auto& members : bodies) {
        std::string body = "{\"photos\":{";
        for (std::size_t i = 0; i < members.size(); ++i) body += (i ? "," : "") + members[i];
        body += R"(},"albums":{},"next_photo":9,"next_album":1})";
        Catalog alone, shared;
        json::Lexer a(body);
        const json::Status without = snapshot::read_body(a, alone);
        detail::SharedSettings settings;
        json::Status with;
        {
            const detail::SharedSettings::Use use(settings);
            json::Lexer b(body);
            with = snapshot::read_body(b, shared);
        }
        ASSERT_EQ(bool(without), bool(with)) << body;
        if (without)
            EXPECT_EQ(shared.to_snapshot(), alone.to_snapshot()) << body;
        else
            EXPECT_EQ(with.error(), without.error()) << body;
    }
}

// Reading with shared settings gives the catalog or the error of reading without: a settings text
// met before is taken only where it stands whole, and an error is found where it lies.
TEST(Snapshot, SharedSettingsGiveTheResultsAndErrorsOfThePlainRead) {
    const std::string plain = develop::to_compact(DevelopSettings{});
    DevelopSettings bright;
    bright.light.exposure = 1.5;
    const std::string brighter = develop::to_compact(bright);
    const auto photo = [](int id, std::string_view develop, std::string_view history = "[]") {
        return photo_member(id, develop, history);
    };
    const std::string step = R"([{"label":"Exposure","settings":)" + plain + "}]";
    std::string cut = plain;
    cut.pop_back();
    std::string wrong = plain;
    wrong.replace(wrong.find("\"exposure\":0.0"), std::string_view("\"exposure\":0.0").size(),
                  "\"exposure\":\"x\"");
    std::string extra = plain;
    extra.insert(1, R"("unknown":[[{"a":[1,{"b":"}]\""}]}]],)");
    // Texts read against the one before them: a member is taken over only where the same bytes end
    // at a comma or brace, never for a key already met, and never where white space stands first.
    std::string longer = plain;  // "version":1 is the start of "version":12
    longer.replace(longer.find("\"version\":1,"), std::string_view("\"version\":1").size(), "\"version\":12");
    const std::size_t profile = plain.find(",\"profile\":");
    const std::size_t treatment = plain.find(",\"treatment\":");
    const std::string profile_member = plain.substr(profile, treatment - profile);
    const std::string twice = "{" + profile_member.substr(1) + profile_member + plain.substr(treatment);
    DevelopSettings off;
    off.disabled_sections = {"light"};
    const std::string off_text = develop::to_compact(off);
    std::string off_dropped = off_text;
    off_dropped.erase(off_dropped.find(",\"disabled_sections\":"));
    off_dropped += "}";
    const std::vector<std::vector<std::string>> bodies = {
        {photo(1, plain), photo(2, plain), photo(3, brighter), photo(4, plain, step), photo(5, brighter)},
        {photo(1, plain), photo(2, plain + " "), photo(3, " " + plain)},
        {photo(1, extra), photo(2, extra, "[" + step.substr(1))},
        {photo(1, plain), photo(2, wrong)},
        {photo(1, plain), photo(2, cut + ",\"version\":1}")},
        {photo(1, plain), photo(2, "null")},
        {photo(1, plain), photo(2, plain, R"([{"label":"Exposure","settings":)" + wrong + "}]")},
        {photo(1, plain), photo(2, longer), photo(3, plain)},
        {photo(1, plain), photo(2, twice)},
        {photo(1, "{ " + plain.substr(1)), photo(2, "{ " + brighter.substr(1))},
        {photo(1, off_text), photo(2, off_dropped), photo(3, extra), photo(4, plain)},
    };
    expect_shared_read_as_plain(bodies);
}

// Settings holding one brush mask for each shape text given.
std::string with_brush_shapes(const std::vector<std::string>& shapes) {
    DevelopSettings s;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        develop::Mask m;
        m.id = s.next_mask_id();
        m.components.push_back(develop::MaskComponent{std::nullopt, {}, false, develop::shape::Brush{}});
        s.masks.push_back(m);
    }
    std::string t = develop::to_compact(s);
    constexpr std::string_view kEmpty = R"({"kind":"brush","strokes":[]})";
    std::size_t at = 0;
    for (const std::string& shape : shapes) {
        at = t.find(kEmpty, at);
        t.replace(at, kEmpty.size(), shape);
        at += shape.size();
    }
    return t;
}

// A brush shape as written, around the strokes given.
std::string brush(std::string_view strokes) {
    return fmt::format(R"({{"kind":"brush","strokes":[{}]}})", strokes);
}

// Brush strokes are taken over from the brush shapes read before only where the same bytes end a
// stroke; whatever follows them, and any other form of shape, reads as it reads without.
TEST(Snapshot, BrushStrokesReadAgainstTheShapesBeforeGiveTheResultsAndErrorsOfThePlainRead) {
    auto stroke = [](double x, std::size_t points) {
        develop::BrushStroke s;
        for (std::size_t k = 0; k < points; ++k) s.points.push_back({x + 0.01 * k, 0.5 - 0.02 * k});
        return json::to_compact(s);
    };
    const std::string a = stroke(0.1, 3), b = stroke(0.2, 4), c = stroke(0.3, 2);
    const std::string ab = a + "," + b, abc = ab + "," + c;
    const std::string b_longer = stroke(0.2, 5);  // the bytes of b but its end, then a point more
    std::string b_other = b;                      // as long as b, its first point elsewhere
    b_other.replace(b_other.find("0.2"), 3, "0.4");
    auto settings = [](std::vector<std::string> shapes) { return with_brush_shapes(shapes); };
    auto photo = [](int id, const std::string& develop) { return photo_member(id, develop); };
    auto step = [](const std::string& settings) {
        return fmt::format(R"({{"label":"Brush","settings":{}}})", settings);
    };
    const std::string bad_syntax = R"({"points":[{"x":0.1,"y":}]})";
    const std::string bad_type = R"({"points":"x"})";
    const std::string as_array = R"([[{"x":0.1,"y":0.2}],0.05])";
    const std::string shape_ab = brush(ab);
    std::vector<std::vector<std::string>> bodies = {
        // Strokes added, taken back, all gone, one changed at its end, in the order a history makes.
        {photo(1, settings({brush(ab)})), photo(2, settings({brush(abc)})), photo(3, settings({brush(a)})),
         photo(4, settings({brush("")})), photo(5, settings({brush(abc)})),
         photo(6, settings({brush(a + "," + b_longer)})), photo(7, settings({brush(b + "," + a)}))},
        // A stroke as long as the one before it in its place, the earlier one back after it.
        {photo(1, settings({brush(abc)})), photo(2, settings({brush(a + "," + b_other)})),
         photo(3, settings({brush(abc + "," + c)}))},
        // A stroke after the shared ones that does not read, by its syntax or its type; a list left
        // open or ended by a comma.
        {photo(1, settings({brush(ab)})), photo(2, settings({brush(ab + "," + bad_syntax)}))},
        {photo(1, settings({brush(ab)})), photo(2, settings({brush(ab + "," + bad_type)}))},
        {photo(1, settings({brush(ab)})), photo(2, settings({brush(ab + ",")}))},
        {photo(1, settings({brush(ab)})),
         photo(2, settings({shape_ab.substr(0, shape_ab.size() - 2) + "}"}))},
        // Members after the list: another one, the list again, the kind again. The strokes read
        // before such a member was met are not kept for texts that hold other bytes there.
        {photo(1, settings({brush(abc)})),
         photo(2, settings({brush(a + "," + b_other).substr(0, brush(a + "," + b_other).size() - 1) +
                            R"(,"more":[1]})"})),
         photo(3, settings({brush(abc + "," + c)}))},
        {photo(1, settings({brush(ab)})),
         photo(2, settings({shape_ab.substr(0, shape_ab.size() - 1) + R"(,"more":[1]})"}))},
        {photo(1, settings({brush(ab)})),
         photo(2, settings({shape_ab.substr(0, shape_ab.size() - 1) + R"(,"strokes":[]})"}))},
        {photo(1, settings({brush(ab)})),
         photo(2, settings({shape_ab.substr(0, shape_ab.size() - 1) + R"(,"kind":"brush"})"}))},
        // White space between the strokes; strokes as arrays; the kind spelt another way.
        {photo(1, settings({brush(ab)})), photo(2, settings({brush(a + " ," + b)})),
         photo(3, settings({brush(a + ", " + b + "," + c)})), photo(4, settings({brush(abc)}))},
        {photo(1, settings({brush(as_array)})), photo(2, settings({brush(as_array + "," + as_array)}))},
        {photo(1, settings({brush(ab)})),
         photo(2, settings({R"({"kind":"brush","strokes":[)" + abc + "]}"}))},
        // Two brush masks, each growing on its own.
        {photo(1, settings({brush(a), brush(c)})), photo(2, settings({brush(ab), brush(c + "," + a)})),
         photo(3, settings({brush(abc), brush(c + "," + a + "," + b)}))},
    };
    // A stroke that nests deeper than the plain reading allows where it stands in a history step,
    // but not where it stands in a photo's own settings: read in both places, for each depth
    // around the limit.
    for (std::size_t levels = 100; levels < static_cast<std::size_t>(json::kDepthLimit); ++levels) {
        const std::string deep =
            R"({"points":[],"deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
        const std::string develop = settings({brush(deep)});
        bodies.push_back({photo(1, develop), photo_member(2, develop, "[" + step(develop) + "]")});
    }
    expect_shared_read_as_plain(bodies);
}

// The shape of the first mask whose first component is a brush, or nullptr.
develop::shape::Brush* first_brush(DevelopSettings& s) {
    for (develop::Mask& m : s.masks)
        if (!m.components.empty())
            if (auto* brush = std::get_if<develop::shape::Brush>(&m.components.front().shape)) return brush;
    return nullptr;
}

// Histories whose steps each change one thing over the step before, as editing makes them: every
// settings record read from the snapshot, on every road, equals the one written, whichever member
// the step changed (first, last or in between; a scalar, a record or a list) or left out.
TEST(Snapshot, HistoryStepsReadAsWrittenWhateverEachStepChanged) {
    using Edit = void (*)(DevelopSettings&);
    static constexpr Edit kEdits[] = {
        [](DevelopSettings& s) { s.light.exposure += 0.25; },
        [](DevelopSettings& s) { s.version = 2; },
        [](DevelopSettings& s) { s.treatment = develop::Treatment::Bw; },
        [](DevelopSettings& s) {
            s.curve.master = {{0.0, 0.0}, {0.25, 0.2}, {0.75, 0.8}, {1.0, 1.0}};
        },
        [](DevelopSettings& s) {
            develop::Mask m;
            m.id = s.next_mask_id();
            develop::shape::Brush brush;
            develop::BrushStroke stroke;
            for (int k = 0; k < 40; ++k) stroke.points.push_back({0.01 * k, 0.5 + 0.003 * k});
            brush.strokes.push_back(stroke);
            m.components.push_back(develop::MaskComponent{std::nullopt, {}, false, brush});
            m.adjust.exposure = 0.5;
            s.masks.push_back(m);
        },
        [](DevelopSettings& s) {
            if (!s.masks.empty()) s.masks.back().adjust.exposure += 0.125;
        },
        [](DevelopSettings& s) {
            develop::Spot spot;
            spot.points = {{0.3, 0.3}};
            s.spots.push_back(spot);
        },
        [](DevelopSettings& s) { s.orientation = geom::Orientation::Rotate90; },
        [](DevelopSettings& s) { s.set_section_enabled("detail", !s.section_enabled("detail")); },
        [](DevelopSettings& s) { s.crop.flip_h = !s.crop.flip_h; },
        [](DevelopSettings&) {},  // a step that changed nothing: the text of the step before
        // Brush work on the first brush mask: a stroke more, the last one taken back, a point more
        // at the end of its first one.
        [](DevelopSettings& s) {
            if (auto* brush = first_brush(s)) {
                develop::BrushStroke stroke;
                const double y = 0.1 + 0.05 * static_cast<double>(brush->strokes.size());
                for (int k = 0; k < 30; ++k) stroke.points.push_back({0.2 + 0.01 * k, y});
                brush->strokes.push_back(stroke);
            }
        },
        [](DevelopSettings& s) {
            if (auto* brush = first_brush(s); brush && !brush->strokes.empty()) brush->strokes.pop_back();
        },
        [](DevelopSettings& s) {
            if (auto* brush = first_brush(s); brush && !brush->strokes.empty())
                brush->strokes.edit(0).points.push_back({0.9, 0.9});
        },
    };
    constexpr std::size_t kEditCount = std::size(kEdits);
    constexpr std::size_t kPhotos = 90;
    Catalog cat;
    for (std::uint64_t id = 1; id <= kPhotos; ++id) {
        Photo p = testing::sample_photo(id);
        p.history.clear();
        DevelopSettings s = id % 2 ? DevelopSettings::for_raw(5200.0, 4.0) : DevelopSettings{};
        const std::size_t steps = 1 + id % (2 * kEditCount);
        for (std::size_t k = 0; k < steps; ++k) {
            kEdits[(id + 3 * k) % kEditCount](s);
            p.history.push_back(HistoryStep{fmt::format("Step {}", k), make_settings(s)});
        }
        // Back to where the photo began: the text of its first step once more.
        if (id % 5 == 0) p.history.push_back(HistoryStep{"Reset", p.history.front().settings});
        p.develop = p.history.back().settings;
        cat.photos.emplace(PhotoId{id}, std::make_shared<Photo>(std::move(p)));
    }
    cat.next_photo = kPhotos + 1;
    const std::string text = journal::snapshot_text(3, cat);
    auto check = [&](const json::Result<snapshot::File>& file, const char* road) {
        ASSERT_TRUE(file) << road;
        ASSERT_EQ(file->catalog.photos.size(), kPhotos) << road;
        for (const auto& [id, photo] : file->catalog.photos) {
            const Photo& written = *cat.photos.at(id);
            ASSERT_EQ(photo->history.size(), written.history.size()) << road << " photo " << id.value;
            for (std::size_t k = 0; k < written.history.size(); ++k)
                EXPECT_EQ(*photo->history[k].settings, *written.history[k].settings)
                    << road << " photo " << id.value << " step " << k;
            EXPECT_EQ(*photo->develop, *written.develop) << road << " photo " << id.value;
            EXPECT_EQ(*photo, written) << road << " photo " << id.value;
        }
        EXPECT_EQ(journal::snapshot_text(3, file->catalog), text) << road;
    };
    for (auto parallel : {snapshot::Parallel::Yes, snapshot::Parallel::No}) {
        snapshot::Reader reader(text, parallel);
        ASSERT_TRUE(reader.header());
        check(reader.file(), parallel == snapshot::Parallel::Yes ? "parallel" : "one after another");
    }
    check(snapshot::read_sequential(text), "sequential");
}

TEST(Snapshot, TheStructuralScanFindsWhereAnObjectEnds) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> end;  // past the object that starts at 0
    };
    const Case cases[] = {
        {"{}", 2},
        {"{} ,", 2},
        {R"({"a":[1,{"b":2}],"c":"}"},)", 25},
        {R"({"a":"\"}"}x)", 11},
        {R"({"a":"\\"}x)", 10},
        {R"({"a":"\\\"}"}x)", 13},
        {R"({"a":"[[[{{{"}x)", 14},
        {R"({"a":"}x)", std::nullopt},
        {R"({"a":[}x)", std::nullopt},
        {"{[[[[]]]]}", 10},
        {"{[[[[[]]]]]}", std::nullopt},  // six levels, five allowed
        {"{", std::nullopt},
    };
    // Objects longer than the scan's 64-byte blocks: strings with braces, quotes and backslashes across
    // block ends, the end and a sixth level reached inside a block.
    const std::string fill(70, 'x');
    const std::string braces(70, '{');
    const std::string long_texts[] = {
        R"({"a":")" + braces + R"(","b":[1,{"c":"}]"}]})",
        R"({")" + fill + R"(":{"b":{"c":[1,2]}}} )",
        R"({")" + fill + R"(":[[[[[]]]]]})",
        R"({")" + fill + R"(":[[[[]]]]})",
        R"({"a":")" + fill + R"(\"}\\",")" + fill + R"(\\\"}"})",
        R"({"a":")" + fill + R"(})",
        "{" + std::string(200, ' ') + "}",
    };
    const std::optional<std::size_t> long_ends[] = {long_texts[0].size(), long_texts[1].size() - 1,
                                                    std::nullopt,         long_texts[3].size(),
                                                    long_texts[4].size(), std::nullopt,
                                                    long_texts[6].size()};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (std::size_t k = 0; k < std::size(long_texts); ++k) all.push_back({long_texts[k], long_ends[k]});
    constexpr int kDepthLimit = 5;
    // Every case also at each offset within the scan's blocks and followed by more text.
    for (const Case& c : all) {
        for (std::size_t pad = 0; pad < 80; ++pad) {
            const std::string text =
                std::string(pad, ' ') + std::string(c.text) + std::string(pad % 3 ? 17 : 0, 'z');
            const auto end = detail::object_end(text, pad, kDepthLimit);
            const std::optional<std::size_t> want =
                c.end ? std::optional<std::size_t>(*c.end + pad) : std::nullopt;
            EXPECT_EQ(end, want) << c.text << " at " << pad;
        }
    }
}

// The header pass also notes where the photo records lie; its answers are those of the JSON core's
// record reader over the whole text.
TEST(Snapshot, TheHeaderPassAnswersAsTheRecordReader) {
    const char* texts[] = {
        R"({"version":3,"seq":0,"catalog":{}})",
        R"({"format":"velmora-catalog","seq":0})",
        R"({"format":"a","format":"b","version":3})",
        R"({"format":"velmora-catalog","version":"3"})",
        R"({"format":"velmora-catalog","version":4294967296})",
        R"({"format":"velmora-catalog","version":3,"catalog":{"photos":{"1":{]}}})",
        R"({"format":"velmora-catalog","version":3,"catalog":{"photos":{"x":1,"2":[}}})",
        R"({"format":"velmora-catalog","version":3} x)",
        R"({"format":"velmora-catalog","version":3)",
        R"(["velmora-catalog",3])",
        "7",
        "",
        R"({"format":"velmora-catalog","version":2,"seq":0,"catalog":{"photos":{},"albums":{},"next_photo":1,"next_album":1}})",
    };
    for (const char* text : texts) {
        snapshot::Reader reader(text);
        EXPECT_EQ(reader.header(), snapshot::read_header_record(text)) << text;
    }
    snapshot::Reader dup(R"({"format":"a","format":"b","version":3})");
    EXPECT_EQ(dup.header().error().to_string(), "duplicate field `format` at line 1 column 22");
}

}  // namespace
}  // namespace vm::catalog
