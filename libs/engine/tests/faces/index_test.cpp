/*
 * Pins down how the face index and the list of scanned photos are kept in memory and on disk, from
 * the rounding of coordinates to the exact bytes of both files. The tests write files by hand or
 * through a save, then reset a fresh object on the same path and look at what it took in. The flag
 * `file_ok` links the two halves: after a reset that found a matching, whole file the next save
 * appends, and otherwise it writes the file anew. Inserted records wait in `unsaved` until a save
 * succeeds. The last test runs the same cycle in child processes that are killed while they write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <engine/faces/index.hpp>
#include <engine/faces/state.hpp>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "../denoise/model_folder.hpp"
#include "faces/session_state.hpp"

namespace {

using namespace vm::engine::faces;
using denoise_test::Folder;
using denoise_test::read_file;
using denoise_test::write_file;
using vm::catalog::PhotoId;
using vm::geom::Rect;
namespace fs = std::filesystem;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the integer's bytes as they lie in memory, so the result is little-endian on a
// little-endian host: le32(2) gives 02 00 00 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
std::string le64(std::uint64_t v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// The face of photo `n` and an embedding that can only belong to that face of that model.
Rect face_of(std::uint64_t n) {
    // The rectangle repeats after 900 photos, so photos 1 and 901 share it and only the photo id
    // keeps their keys apart. Neighbouring photos differ by 0.001, which is ten quantised units
    // and survives the rounding.
    return {0.001 * static_cast<double>(n % 900), 0.25, 0.5, 0.75};
}
// Model "b" is shifted by 0.5 while the steps along the vector add at most 0.127 at 128
// dimensions, so the values of two models or of two photos do not meet. Writer and checker compute
// the same expression, which is why the floats can be compared for equality.
std::vector<float> embedding_of(std::string_view model, std::uint64_t n, std::size_t d) {
    std::vector<float> e(d);
    const float base = static_cast<float>(n) + (model == "b" ? 0.5F : 0.0F);
    for (std::size_t i = 0; i < d; ++i) e[i] = base + static_cast<float>(i) * 1e-3F;
    return e;
}

// One unit is a ten-thousandth: 0.12345 scales to 1234.5 and becomes 1235. Finite values are
// clamped to 1000 either way, giving at most 10,000,000 units, while NaN and both infinities
// become 0 and are not clamped.
TEST(FaceIndexFiles, QuantisesCoordinates) {
    const struct {
        double v;
        std::int32_t q;
    } rows[] = {
        {0.12345, 1235},
        {-0.00005, -1},
        {0.5, 5000},
        {kNan, 0},
        {kInf, 0},
        {-kInf, 0},
        {1500.0, 10'000'000},
        {1000.0, 10'000'000},
        {-1500.0, -10'000'000},
    };
    for (const auto& row : rows) EXPECT_EQ(quantise(row.v), row.q) << row.v;
    // Halves round away from zero, and the doubles next to a half round to the nearer side, over the
    // whole range: as std::round of the clamped and scaled value.
    const auto rounded = [](double v) {
        // The clamp comes before the scaling, so the rounded value stays within ten million and
        // the cast to 32 bits cannot overflow.
        return static_cast<std::int32_t>(std::round(std::clamp(v, -1000.0, 1000.0) * 10'000.0));
    };
    // The first k lies 50 units below the lower limit, so the sweep begins with values that must
    // be clamped. The stride of 997 keeps it to about twenty thousand steps over the whole range.
    for (std::int64_t k = -10'000'050; k <= 10'000'050; k += 997) {
        // Each k gives a half-way point and a point on the grid, each tried with the double just
        // above and just below it. The targets 2e3 and -2e3 lie outside the range, so they only
        // set the direction of the step.
        for (const double half : {(static_cast<double>(k) + 0.5) / 10'000.0, static_cast<double>(k) / 1e4}) {
            for (const double v : {half, std::nextafter(half, 2e3), std::nextafter(half, -2e3)})
                ASSERT_EQ(quantise(v), rounded(v)) << v;
        }
    }
    // 0.49999999999999994 is the largest double below a half; adding 0.5 to it yields 1.0, so
    // rounding by floor(v + 0.5) would give 1 where 0 is right. 999.99995 scales to about half a
    // unit below the upper limit, and 5e-324 is the smallest positive double.
    for (const double v : {0.5 / 1e4, -0.5 / 1e4, 1.5 / 1e4, -2.5 / 1e4, 0.49999999999999994 / 1e4, 999.99995,
                           -999.99995, 5e-324, -5e-324})
        EXPECT_EQ(quantise(v), rounded(v)) << v;
    // What comes back is the rounded value and not the input: 0.12345 returns as 1235 units,
    // 0.1235. NaN returns as 0 and 1500 as the limit of 1000.
    const Rect back = dequantise(quantise(Rect{0.12345, kNan, 1500.0, -0.00005}));
    EXPECT_DOUBLE_EQ(back.x0, 0.1235);
    EXPECT_DOUBLE_EQ(back.y0, 0.0);
    EXPECT_DOUBLE_EQ(back.x1, 1000.0);
    EXPECT_DOUBLE_EQ(back.y1, -0.0001);
    // Rectangles that quantise alike are one face.
    EXPECT_EQ(face_key(PhotoId(3), Rect{0.100001, 0.2, 0.3, 0.4}),
              face_key(PhotoId(3), Rect{0.1, 0.2, 0.3, 0.4}));
}

// A changed byte here means that files already on disk no longer load, so the layout is spelled
// out instead of being computed by the code under test.
TEST(FaceIndexFiles, HeadersAndRecordsByteForByte) {
    Index index;
    index.reset("m1", 2, std::nullopt);
    // Four magic bytes, a version byte, a two-byte name length, the name, then the dimension in
    // four bytes. The explicit lengths 9 and 20 are needed because the literals contain a zero
    // byte, at which a plain C string would end.
    EXPECT_EQ(index.header(), std::string("VMFE\x02\x02\x00m1", 9) + le32(2));
    EXPECT_EQ(Scanned::header(), std::string("VMFS\x01\x0d\x00yunet-2023mar", 20));

    // Every byte of the photo id differs, so a swapped byte order would show. The NaN coordinate
    // must be stored as 0.
    const FaceKey key = face_key(PhotoId(0x0102030405060708ULL), Rect{0.1, 0.2, -0.3, kNan});
    const IndexEntry entry{std::make_shared<const std::vector<float>>(std::vector<float>{1.0F, -2.5F}),
                           quantise(Rect{1500.0, 0.0, 0.5, 1.0})};
    // The id takes 8 bytes, the face rectangle 16 and the view rectangle 16, then come the floats:
    // 40 bytes before the embedding. 0x3f800000 and 0xc0200000 are the bit patterns of 1.0 and
    // -2.5.
    const std::string expected = le64(0x0102030405060708ULL) + le32(1000) + le32(2000) +
                                 le32(static_cast<std::uint32_t>(-3000)) + le32(0) + le32(10'000'000) +
                                 le32(0) + le32(5000) + le32(10'000) + le32(0x3f800000) + le32(0xc0200000);
    EXPECT_EQ(Index::record(key, entry), expected);
}

TEST(FaceIndexFiles, SecondInsertionIsAppendedAndTheReloadKeepsIt) {
    Folder dir;
    const fs::path file = dir.path / index_file_name("sface");
    EXPECT_EQ(file.filename(), "face-embeddings-sface.bin");
    const Rect face{0.1, 0.1, 0.2, 0.2};
    const Rect view{0.0, 0.0, 0.3, 0.3};
    {
        Index index;
        index.reset("sface", 2, file);
        EXPECT_TRUE(index.needs(PhotoId(7), face));
        index.insert_with_view(PhotoId(7), face, {1.0F, 2.0F}, view);
        ASSERT_TRUE(index.save());
        EXPECT_TRUE(index.file_ok);
        // The same face again replaces the entry in memory, but on disk it becomes a second record
        // behind the first. A load must therefore let the later record win.
        index.insert_with_view(PhotoId(7), face, {3.0F, 4.0F}, view);
        EXPECT_EQ(*index.get(PhotoId(7), face), (std::vector<float>{3.0F, 4.0F}));
        ASSERT_TRUE(index.save());
        EXPECT_TRUE(index.unsaved.empty());
    }
    const std::string header = std::string("VMFE\x02\x05\x00sface", 12) + le32(2);
    const std::string bytes = read_file(file);
    // The header is 4 + 1 + 2 + 5 + 4 = 16 bytes, and each record is 40 bytes plus two floats, 48.
    // With both insertions on disk the file has 112 bytes.
    ASSERT_EQ(bytes.size(), header.size() + 2 * 48);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_FALSE(fs::exists(dir.path / "face-embeddings-sface.part"));

    Index again;
    again.reset("sface", 2, file);
    EXPECT_TRUE(again.file_ok);
    EXPECT_EQ(again.entries.size(), 1U);
    EXPECT_EQ(*again.get(PhotoId(7), face), (std::vector<float>{3.0F, 4.0F}));
    const auto seen = again.view(PhotoId(7), face);
    ASSERT_TRUE(seen);
    EXPECT_DOUBLE_EQ(seen->x1, 0.3);
    EXPECT_FALSE(again.needs(PhotoId(7), face));
    EXPECT_TRUE(again.unsaved.empty());
}

TEST(FaceIndexFiles, AnotherModelOrDimensionIsNotLoadedAndIsReplacedWhole) {
    Folder dir;
    const fs::path file = dir.path / "face-embeddings-x.bin";
    // A well-formed record for dimension 2 with zero rectangles and two floats of 1.0, so that in
    // the rows that carry it the header alone decides that nothing is loaded.
    const std::string record = le64(1) + std::string(32, '\0') + le32(0x3f800000) + le32(0x3f800000);
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"other dimension", std::string("VMFE\x02\x01\x00x", 8) + le32(3) + record},
        {"other model", std::string("VMFE\x02\x01\x00y", 8) + le32(2) + record},
        {"other version", std::string("VMFE\x01\x01\x00x", 8) + le32(2) + record},
        {"dimension 0", std::string("VMFE\x02\x01\x00x", 8) + le32(0)},
        {"short header", std::string("VMFE\x02\x01\x00x", 8) + "\x02"},
        {"other magic", std::string("VMFX\x02\x01\x00x", 8) + le32(2) + record},
    };
    for (const auto& row : rows) {
        write_file(file, row.bytes);
        Index index;
        index.reset("x", 2, file);
        EXPECT_TRUE(index.entries.empty()) << row.what;
        EXPECT_FALSE(index.file_ok) << row.what;
        index.insert_with_view(PhotoId(9), Rect{0, 0, 1, 1}, {5.0F, 6.0F}, Rect{0, 0, 1, 1});
        ASSERT_TRUE(index.save()) << row.what;
        ASSERT_EQ(index.entries.size(), 1U);
        const auto& [key, entry] = *index.entries.begin();
        // The file must equal a header and the one new record. Had the save appended, the rejected
        // bytes would still stand in front.
        EXPECT_EQ(read_file(file), index.header() + Index::record(key, entry)) << row.what;
    }
}

// A record with a NaN in its embedding is dropped, yet the file still counts as matching: its
// length is whole, so appending stays aligned. 0x7fc00000 is a quiet NaN.
TEST(FaceIndexFiles, NonFiniteRecordsAreSkippedAndOversizedFilesIgnored) {
    Folder dir;
    const fs::path file = dir.path / "face-embeddings-x.bin";
    const std::string header = std::string("VMFE\x02\x01\x00x", 8) + le32(1);
    const std::string nan_record = le64(1) + std::string(32, '\0') + le32(0x7fc00000);
    const std::string good_record = le64(2) + std::string(32, '\0') + le32(0x3f800000);
    write_file(file, header + nan_record + good_record);
    {
        Index index;
        index.reset("x", 1, file);
        EXPECT_EQ(index.entries.size(), 1U);
        // An empty rectangle quantises to four zeros, which is the key that the record's zero
        // bytes hold.
        EXPECT_TRUE(index.get(PhotoId(2), Rect{}));
        EXPECT_TRUE(index.file_ok);
    }
    // Larger than 1 GiB (sparse): not read.
    fs::resize_file(file, Index::kMaxFileBytes + 1);
    // The header is still the right one, so it is the size, one byte over the limit, that keeps
    // the file from being read.
    Index big;
    big.reset("x", 1, file);
    EXPECT_TRUE(big.entries.empty());
    EXPECT_FALSE(big.file_ok);
}

// Appending after a torn last record would shift every later record; such a file is rewritten whole.
TEST(FaceIndexFiles, TornTailIsRewrittenWholeAtTheNextSave) {
    Folder dir;
    const fs::path file = dir.path / "face-embeddings-a.bin";
    constexpr std::size_t kDim = 4;
    {
        Index index;
        index.reset("a", kDim, file);
        for (std::uint64_t n = 1; n <= 3; ++n)
            index.insert_with_view(PhotoId(n), face_of(n), embedding_of("a", n, kDim), {});
        ASSERT_TRUE(index.save());
    }
    // 40 + 4 * 4 = 56 bytes a record. Cutting 28 bytes off leaves two whole records and half of
    // the third.
    const std::size_t record_bytes = Index::kRecordHead + 4 * kDim;
    fs::resize_file(file, fs::file_size(file) - record_bytes / 2);
    {
        Index index;
        index.reset("a", kDim, file);
        EXPECT_EQ(index.entries.size(), 2U);
        EXPECT_FALSE(index.file_ok);
        index.insert_with_view(PhotoId(4), face_of(4), embedding_of("a", 4, kDim), {});
        ASSERT_TRUE(index.save());
    }
    // The one-letter name makes a header of 12 bytes. What follows must divide by 56, which the
    // leftover half record would prevent had the save appended after it.
    const std::size_t header_bytes = 4 + 1 + 2 + 1 + 4;
    EXPECT_EQ((fs::file_size(file) - header_bytes) % record_bytes, 0U);
    Index reloaded;
    reloaded.reset("a", kDim, file);
    EXPECT_TRUE(reloaded.file_ok);
    // Photos 1, 2 and 4: the torn record of photo 3 cannot be recovered, and the two whole ones
    // before it are carried into the rewritten file.
    EXPECT_EQ(reloaded.entries.size(), 3U);
    for (const auto& [key, entry] : reloaded.entries) {
        EXPECT_EQ(key, face_key(key.photo, face_of(key.photo.value)));
        EXPECT_EQ(*entry.embedding, embedding_of("a", key.photo.value, kDim)) << key.photo.value;
    }
    EXPECT_TRUE(reloaded.get(PhotoId(4), face_of(4)));
}

TEST(FaceIndexFiles, SavesWithoutPathFailuresAndFailedFaces) {
    Folder dir;
    Index index;
    // Without a path a save has nowhere to write, but it still succeeds and empties `unsaved`, so
    // the records do not pile up.
    index.reset("x", 1, std::nullopt);
    index.insert_with_view(PhotoId(1), Rect{}, {1.0F}, Rect{});
    ASSERT_TRUE(index.save());
    EXPECT_TRUE(index.unsaved.empty());
    EXPECT_TRUE(fs::is_empty(dir.path));

    // A failed face is not needed although it has no embedding; a reset forgets it.
    const Rect face{0.2, 0.2, 0.4, 0.4};
    index.failed.insert(face_key(PhotoId(5), face));
    EXPECT_FALSE(index.needs(PhotoId(5), face));
    EXPECT_FALSE(index.get(PhotoId(5), face));
    index.reset("x", 1, std::nullopt);
    EXPECT_TRUE(index.needs(PhotoId(5), face));

    // The file removed while it is known to match: appends fail and keep the records; the reset that
    // follows finds no file, so the next save writes it whole.
    const fs::path file = dir.path / "face-embeddings-x.bin";
    index.reset("x", 1, file);
    index.insert_with_view(PhotoId(1), Rect{}, {1.0F}, Rect{});
    ASSERT_TRUE(index.save());
    fs::remove(file);
    // The earlier save left the file marked as matching, so this one tries to append. An append
    // does not create a missing file, since that would leave records without a header.
    index.insert_with_view(PhotoId(2), Rect{}, {2.0F}, Rect{});
    const auto failed = index.save();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "could not write " + file.string() + ": No such file or directory");
    EXPECT_EQ(index.unsaved.size(), 1U);
    EXPECT_FALSE(fs::exists(file));
    index.reset("x", 1, file);
    index.insert_with_view(PhotoId(3), Rect{}, {3.0F}, Rect{});
    ASSERT_TRUE(index.save());
    Index reloaded;
    reloaded.reset("x", 1, file);
    // Only photo 3 is there. The reset emptied the memory, and the record of photo 2 that had
    // failed to be saved went with it.
    EXPECT_EQ(reloaded.entries.size(), 1U);
}

// The sharded map holds what a plain map would: every face once, found again, replaced in place; also
// when its tables were made large ahead, and when it is filled again after being emptied.
TEST(FaceIndexFiles, FaceMapHoldsEveryFaceOnce) {
    constexpr std::uint64_t kPhotos = 300;
    constexpr std::int32_t kFaces = 7;
    // The four coordinates follow from the face number, so the faces of one photo have distinct
    // keys and differ from other photos' keys by the id alone.
    const auto key = [](std::uint64_t photo, std::int32_t face) {
        return FaceKey{PhotoId(photo), {face, face * 3, face + 1, face * 5}};
    };
    const auto fill_and_check = [&](FaceMap& map) {
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(map.begin(), map.end());
        // The view carries the face and photo numbers, so the walk and the lookups below can tell
        // whether an entry sits under its own key.
        for (std::uint64_t p = 0; p < kPhotos; ++p)
            for (std::int32_t f = 0; f < kFaces; ++f)
                map[key(p, f)].view = {f, 0, 0, static_cast<std::int32_t>(p)};
        map[key(4, 2)].view[1] = 9;  // replaced, not added
        EXPECT_EQ(map.size(), kPhotos * kFaces);
        std::set<std::pair<std::uint64_t, std::int32_t>> seen;
        std::size_t walked = 0;
        for (const auto& [k, entry] : map) {
            EXPECT_EQ(entry.view[0], k.rect[0]);
            EXPECT_EQ(entry.view[3], static_cast<std::int32_t>(k.photo.value));
            seen.emplace(k.photo.value, k.rect[0]);
            ++walked;
        }
        EXPECT_EQ(walked, kPhotos * kFaces);
        // Equal counts show that the walk met no key twice. With the total of 300 * 7 = 2100 it
        // also missed none.
        EXPECT_EQ(seen.size(), walked);
        for (std::uint64_t p = 0; p < kPhotos; ++p)
            for (std::int32_t f = 0; f < kFaces; ++f) {
                const IndexEntry* found = map.find(key(p, f));
                ASSERT_NE(found, nullptr) << p << " " << f;
                EXPECT_EQ(found->view[3], static_cast<std::int32_t>(p));
            }
        EXPECT_EQ(map.find(key(4, 2))->view[1], 9);
        EXPECT_FALSE(map.contains(key(kPhotos, 0)));
        // The key of photo 4, face 2 is {2, 6, 3, 10}. This one differs in the last coordinate
        // only, so it is found if the comparison leaves that coordinate out.
        EXPECT_FALSE(map.contains(FaceKey{PhotoId(4), {2, 6, 3, 11}}));
    };
    FaceMap grown;
    fill_and_check(grown);
    grown.clear();
    EXPECT_EQ(grown.size(), 0U);
    fill_and_check(grown);

    FaceMap reserved;
    // Reserving must not make entries appear: the check starts by requiring an empty map whose
    // begin equals its end, even with large tables behind it.
    reserved.reserve(kPhotos * kFaces);
    fill_and_check(reserved);
}

// A save made on a thread of its own writes the bytes the save on the calling thread writes, a whole file
// first and appends after it; one that fails gives its error at the next call and takes its records up
// again, so that a later save writes them.
TEST(FaceIndexFiles, BackgroundSavesWriteTheSameBytesAndKeepWhatFailed) {
    Folder dir;
    const fs::path fore = dir.path / "fore";
    const fs::path back = dir.path / "back";
    fs::create_directories(fore);
    fs::create_directories(back);
    {
        Index a, b;
        Scanned sa, sb;
        a.reset("m", 4, fore / index_file_name("m"));
        b.reset("m", 4, back / index_file_name("m"));
        sa.reset(fore / kScannedFileName);
        sb.reset(back / kScannedFileName);
        for (std::uint64_t n = 0; n < 30; ++n) {
            for (Index* index : {&a, &b})
                index->insert_with_view(PhotoId(n), face_of(n), embedding_of("a", n, 4), face_of(n));
            sa.insert(PhotoId(n));
            sb.insert(PhotoId(n));
            // Saves happen after photos 9, 19 and 29, so each file gets one whole write and then
            // two appends of ten records.
            if (n % 10 != 9) continue;
            ASSERT_TRUE(a.save());
            ASSERT_TRUE(sa.save());
            ASSERT_TRUE(b.save_in_background());
            ASSERT_TRUE(sb.save_in_background());
            ASSERT_TRUE(b.save());  // waits for the one under way; nothing is left to write
            ASSERT_TRUE(sb.save());
            EXPECT_TRUE(b.file_ok && sb.file_ok);
        }
    }
    EXPECT_EQ(read_file(back / index_file_name("m")), read_file(fore / index_file_name("m")));
    EXPECT_EQ(read_file(back / kScannedFileName), read_file(fore / kScannedFileName));

    const fs::path gone = dir.path / "gone";
    Index index;
    index.reset("m", 4, gone / index_file_name("m"));
    for (std::uint64_t n = 0; n < 2; ++n)
        index.insert_with_view(PhotoId(n), face_of(n), embedding_of("a", n, 4), face_of(n));
    // A default-constructed result holds success, which lets the loop below make its first call.
    vm::base::expected<void, std::string> saved;
    // The folder does not exist, so the write fails on the other thread, and the call that started
    // it may return before that is known. The loop calls again, with a pause of 2 ms, until a call
    // reports the error.
    for (int i = 0; i < 1000 && saved; ++i) {
        saved = index.save_in_background();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("could not write " + (gone / index_file_name("m")).string()))
        << saved.error();
    fs::create_directories(gone);
    // Both records were taken up again after the failure, so once the folder exists this save
    // writes them without a new insertion.
    ASSERT_TRUE(index.save());
    EXPECT_TRUE(index.unsaved.empty());
    Index reloaded;
    reloaded.reset("m", 4, gone / index_file_name("m"));
    EXPECT_EQ(reloaded.entries.size(), 2U);
}

TEST(FaceIndexFiles, ScannedList) {
    Folder dir;
    const fs::path file = dir.path / kScannedFileName;
    // 20 header bytes and 12 more give one id; the torn tail makes the next save rewrite it whole.
    write_file(file, Scanned::header() + le64(42) + "\x01\x02\x03\x04");
    {
        Scanned scanned;
        scanned.reset(file);
        EXPECT_EQ(scanned.photos, (std::unordered_set<PhotoId>{PhotoId(42)}));
        EXPECT_FALSE(scanned.file_ok);
        scanned.insert(PhotoId(42));
        // An id already loaded from the file is not queued again, otherwise the list would grow by
        // duplicates.
        EXPECT_TRUE(scanned.unsaved.empty());
        scanned.insert(PhotoId(43));
        ASSERT_TRUE(scanned.save());
    }
    const std::string bytes = read_file(file);
    // 20 header bytes and two ids of 8 bytes. The four torn bytes are gone, since appending after
    // them would have shifted every later id.
    ASSERT_EQ(bytes.size(), 36U);
    {
        Scanned scanned;
        scanned.reset(file);
        EXPECT_TRUE(scanned.file_ok);
        EXPECT_EQ(scanned.photos, (std::unordered_set<PhotoId>{PhotoId(42), PhotoId(43)}));
        scanned.insert(PhotoId(44));
    }  // dropping saves by appending
    EXPECT_EQ(read_file(file), bytes + le64(44));

    // Another header loads nothing; a file over 64 MiB is not read.
    write_file(file, std::string("VMFS\x01\x0d\x00yunet-2023feb", 20) + le64(1));
    // The name in this header has the same length as the expected one, so a check of lengths or of
    // the file size would not tell them apart.
    Scanned other;
    other.reset(file);
    EXPECT_TRUE(other.photos.empty());
    EXPECT_FALSE(other.file_ok);
    write_file(file, Scanned::header() + le64(1));
    fs::resize_file(file, Scanned::kMaxFileBytes + 1);
    other.reset(file);
    EXPECT_TRUE(other.photos.empty());
}

TEST(FaceIndexFiles, LibraryChangeSavesEmptiesAndMovesTheGeneration) {
    Folder dir;
    FacesState state;
    state.index.reset("x", 1, dir.path / index_file_name("x"));
    state.scanned.reset(dir.path / kScannedFileName);
    state.index.insert_with_view(PhotoId(1), Rect{}, {1.0F}, Rect{});
    state.scanned.insert(PhotoId(1));
    state.detect_failed.insert(PhotoId(2));
    state.in_flight.insert(PhotoId(3));
    state.todo = {PhotoId(4)};
    state.todo_built_at = 12;
    state.enabled = true;
    state.enabled_read_at = FacesState::Clock::now();
    state.saved_at = FacesState::Clock::now();
    const std::uint64_t before = state.generation;

    // The switch and the time it was read outlive the change, while the queues, the failures and
    // both paths belong to the old library and are dropped. The generation moves by exactly one.
    state.library_changed();
    EXPECT_EQ(state.generation, before + 1);
    EXPECT_TRUE(state.index.model_id.empty());
    EXPECT_FALSE(state.index.path);
    EXPECT_FALSE(state.scanned.path);
    EXPECT_TRUE(state.detect_failed.empty() && state.in_flight.empty() && state.todo.empty());
    EXPECT_FALSE(state.todo_built_at || state.saved_at);
    EXPECT_TRUE(state.enabled && state.enabled_read_at);
    // What was unsaved reached the old library's files.
    EXPECT_EQ(fs::file_size(dir.path / index_file_name("x")), 8 + 4 + 40 + 4U);
    EXPECT_EQ(fs::file_size(dir.path / kScannedFileName), 28U);
}

// A writer killed at random moments, alternating between two models: after each restart every record
// it had reported saved is there, and no embedding is ever read for another face or model.
TEST(FaceIndexFiles, KilledWritersLoseNothingSavedAndMixNothing) {
    Folder dir;
    constexpr std::size_t kBatch = 150;
    const struct {
        std::string_view model;
        std::size_t dim;
    } models[] = {{"a", 128}, {"b", 64}};
    // The seed is fixed, so the delays before each kill repeat from run to run, although the point
    // the child has reached by then still varies.
    std::mt19937 rng(74);
    std::uint64_t next = 1;
    std::vector<std::uint64_t> saved_upto(2, 0);
    for (int round = 0; round < 12; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            std::uint64_t n = next;
            // The child never leaves this loop by itself: it ends with the kill or with _exit, so
            // it does not run on into the parent's checks. Each turn makes a new Index, so each
            // save follows a load of what earlier writers left.
            for (std::size_t turn = 0;; ++turn) {
                const auto& m = models[turn % 2];
                Index index;
                index.reset(std::string(m.model), m.dim, dir.path / index_file_name(m.model));
                for (std::size_t i = 0; i < kBatch; ++i, ++n)
                    index.insert_with_view(PhotoId(n), face_of(n), embedding_of(m.model, n, m.dim),
                                           face_of(n));
                if (index.save()) {
                    // Sent only after the save has returned, so what the parent reads is a promise
                    // the file must keep. The 16 bytes are far below the size up to which a pipe
                    // write is atomic, so a kill cannot leave half a message.
                    const std::uint64_t done[2] = {turn % 2, n - 1};
                    if (::write(fds[1], done, sizeof done) != sizeof done) ::_exit(1);
                }
            }
        }
        ::close(fds[1]);
        ::usleep(std::uniform_int_distribution<useconds_t>(2'000, 60'000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::uint64_t done[2];
        // The child is dead and the parent has closed its own writing end, so the read first
        // drains the reports still in the pipe and then returns 0. With that end open it would
        // wait forever.
        while (::read(fds[0], done, sizeof done) == sizeof done) {
            saved_upto[done[0]] = std::max(saved_upto[done[0]], done[1]);
            // Skips the batch that may follow the last report. With 150 reported, ids 151 to 300
            // may be in use, so the count resumes at 301, and the line after the loop adds another
            // 150.
            next = std::max(next, done[1] + 1 + kBatch);
        }
        ::close(fds[0]);
        next += kBatch;  // a batch cut by the kill may have been saved without being reported

        std::vector<std::uint64_t> seen(2, 0);
        for (std::size_t k = 0; k < 2; ++k) {
            Index index;
            index.reset(std::string(models[k].model), models[k].dim,
                        dir.path / index_file_name(models[k].model));
            for (const auto& [key, entry] : index.entries) {
                ASSERT_EQ(key, face_key(key.photo, face_of(key.photo.value)));
                ASSERT_EQ(*entry.embedding, embedding_of(models[k].model, key.photo.value, models[k].dim))
                    << "round " << round << " model " << models[k].model << " photo " << key.photo.value;
                seen[k] = std::max(seen[k], key.photo.value);
            }
            // Checks the last batch reported for this model: with 300 saved, ids 300 down to 151.
            // Adding kBatch on the left avoids an unsigned subtraction that would wrap for small
            // ids, and a model with no report yet runs no checks.
            for (std::uint64_t n = saved_upto[k]; n > 0 && n + kBatch > saved_upto[k]; --n)
                ASSERT_TRUE(index.get(PhotoId(n), face_of(n))) << "saved photo " << n << " lost";
        }
    }
    // Without one reported save in all twelve rounds the checks for lost photos would have passed
    // without testing anything.
    EXPECT_GT(saved_upto[0] + saved_upto[1], 0U);
}

}  // namespace
