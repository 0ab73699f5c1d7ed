// "photo.convertToDng" on a session: maker raws converted and relinked with their copies in one step,
// the refusals, the undo that points back at the raws, which stay untouched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/commands/files/dng_write.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <same_bytes.hpp>
#include <string>
#include <vector>

#include "maker_raws.hpp"
#include "parse_json.hpp"
#include "peer.hpp"
#include "session/work_state.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

// Records a photo for a path without opening it, so the path need not exist. The 60 by 40 size and
// the facts set below are invented, which lets a test tell a carried-over value from one measured
// on a real file. apply_system adds no undo step, so the history holds only what the commands
// under test do.
PhotoId add_file(Session& s, const fs::path& path, catalog::MediaKind kind, std::string format) {
    const PhotoId id = s.new_photo_id();
    auto photo = catalog::Photo::make(id, catalog::Source::file(path.string()), path.filename().string(),
                                      std::move(format), 60, 40, "2024-02-01T00:00:00");
    photo.kind = kind;
    photo.file_size = 1234;
    photo.content_hash = "hash";
    photo.rating = 4;
    EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    return id;
}

TEST(ConvertToDng, RawsAndTheirCopiesAreRelinkedInOneStep) {
    const auto raws = test_files::maker_raws();
    // Exactly three are needed: the name table and the ids further down are indexed 0 to 2.
    ASSERT_EQ(raws.size(), 3u);
    raw::test::TempDir dir;
    const fs::path folder(dir.path());
    Session s;
    std::vector<PhotoId> ids;
    for (const auto& r : raws) {
        const fs::path path = folder / ("IMG_7." + r.ext);
        // The stream is a temporary, closed at the end of this statement, so the raw is complete
        // on disk before the command reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.bytes.data()),
                   static_cast<std::streamsize>(r.bytes.size()));
        ids.push_back(add_file(s, path, catalog::MediaKind::Raw, r.ext));
    }
    // IMG_7.dng is taken by the first conversion: the others get -2 and -3.
    const PhotoId dng = add_file(s, test_files::tinydng_path(), catalog::MediaKind::Raw, "Dng");
    // x.jpg is recorded but never written, so its skip reason has to come from the record and not
    // from the file.
    const PhotoId jpeg = add_file(s, folder / "x.jpg", catalog::MediaKind::Image, "jpeg");
    // A copy of the record by value: the edits below don't reach the catalog until AddPhoto. It
    // shares the first raw's source path, which is what the relink has to follow.
    auto copy = *s.catalog().photo(ids[0]);
    copy.id = s.new_photo_id();
    copy.copy_of = ids[0];
    copy.copy_name = "Copy 1";
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{copy}}));
    s.select(Selection::single(ids[0]));
    const std::string before = s.catalog().to_snapshot();

    // An id of no photo is refused before any file is written.
    auto unknown = s.execute("photo.convertToDng",
                             test_json::parse(fmt::format(R"({{"ids": [{}, 999]}})", ids[0].value)));
    // The valid id ahead of 999 isn't converted either. One unknown id refuses the whole call,
    // whereas the DNG, the virtual copy and the JPEG below are only skipped.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "no such photo PhotoId(999)");
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    auto r = s.execute(
        "photo.convertToDng",
        test_json::parse(fmt::format(R"({{"ids": [{}, {}, {}, {}, {}, {}]}})", ids[0].value, ids[1].value,
                                     ids[2].value, dng.value, copy.id.value, jpeg.value)));
    ASSERT_TRUE(r) << r.error().to_string();
    // Results keep the order of the ids asked for, so entry i belongs to raws[i] and ids[i].
    const auto& converted = r->find("converted")->as_array();
    ASSERT_EQ(converted.size(), 3u);
    const char* names[] = {"IMG_7.dng", "IMG_7-2.dng", "IMG_7-3.dng"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = (folder / names[i]).string();
        EXPECT_EQ(converted[i].find("path")->as_string(), path);
        EXPECT_EQ(converted[i].find("original")->as_string(), (folder / ("IMG_7." + raws[i].ext)).string());
        auto photo = s.catalog().photo(ids[i]);
        EXPECT_EQ(*photo->source.path(), path);
        EXPECT_EQ(photo->file_name, names[i]);
        EXPECT_EQ(photo->format, "DNG");
        // Size and hash are still the invented ones from add_file: the relink changes path, name
        // and format and carries these over.
        EXPECT_EQ(photo->file_size, 1234u);
        EXPECT_EQ(photo->content_hash, "hash");
        EXPECT_TRUE(test_support::same_bytes(
            raw::test::read_file((folder / ("IMG_7." + raws[i].ext)).string()), raws[i].bytes));
    }
    // The virtual copy is listed as skipped, yet its path moves along with its original's;
    // otherwise the two would point at different files.
    EXPECT_EQ(*s.catalog().photo(copy.id)->source.path(), (folder / "IMG_7.dng").string());
    EXPECT_EQ(json::to_string(*r->find("skipped")),
              fmt::format(R"([[{},"already a DNG"],[{},"a virtual copy"],[{},"not a raw photo"]])", dng.value,
                          copy.id.value, jpeg.value));
    // The label counts converted raws: 3, not the six ids passed nor the four records relinked.
    EXPECT_EQ(s.undo().back().label, "Convert 3 Photos to DNG");
    // The packet went into the DNG: its rating reads back through exiftool.
    const auto rating = raw::test::run({"exiftool", "-s3", "-XMP:Rating", (folder / "IMG_7.dng").string()});
    ASSERT_TRUE(rating);
    EXPECT_EQ(std::string(rating->begin(), rating->end()), "4\n");

    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    // Undo restores the records only; the DNG files stay on disk.
    EXPECT_TRUE(fs::exists(folder / "IMG_7-3.dng"));

    // Nothing to convert: empty lists and no step.
    const std::size_t steps = s.undo().size();
    auto none = s.execute("photo.convertToDng", test_json::parse(R"({"ids": []})"));
    ASSERT_TRUE(none);
    EXPECT_EQ(json::to_string(*none), R"({"converted":[],"skipped":[]})");
    EXPECT_EQ(s.undo().size(), steps);
}

// The raw is read through the session's reader when one is installed; a refused read or a DNG that
// fails its check leaves the photo on its raw, adds no step and writes no file.
TEST(ConvertToDng, ReadsThroughTheSessionsReaderAndKeepsTheRawWhenTheCheckFails) {
    const auto raws = test_files::maker_raws();
    ASSERT_FALSE(raws.empty());
    raw::test::TempDir dir;
    const fs::path folder(dir.path());
    const fs::path path = folder / ("IMG_7." + raws[0].ext);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(raws[0].bytes.data()),
               static_cast<std::streamsize>(raws[0].bytes.size()));
    Session s;
    const PhotoId id = add_file(s, path, catalog::MediaKind::Raw, raws[0].ext);
    s.select(Selection::single(id));
    std::vector<std::string> asked;
    bool refuse = true;
    // The lambda holds asked and refuse by reference, so the test can log each read and switch the
    // refusal off between conversions.
    WorkState{s}.use_read_file(std::make_shared<const cmd::convert::RawFileReader>(
        [&](const std::string& p) -> base::expected<std::vector<std::uint8_t>, std::string> {
            asked.push_back(p);
            if (refuse) return base::unexpected(std::string("the card was taken out"));
            return raws[0].bytes;
        }));
    // The hook is set by a free function and not on the session, so it would outlive this test and
    // spoil DNGs written by later ones. The destructor clears it however the test ends.
    struct Unhook {
        ~Unhook() { cmd::convert::detail::set_after_encode({}); }
    } unhook;
    const std::string before = s.catalog().to_snapshot();
    const std::size_t steps = s.undo().size();
    // Gives the result or the error as text, so a skip, a failure and a success can all be
    // compared as strings.
    const auto convert = [&] {
        auto r =
            s.execute("photo.convertToDng", test_json::parse(fmt::format(R"({{"ids": [{}]}})", id.value)));
        return r ? json::to_string(*r) : r.error().to_string();
    };
    // A refused read doesn't fail the call: the reader's own text becomes the skip reason.
    EXPECT_EQ(convert(),
              fmt::format(R"({{"converted":[],"skipped":[[{},"the card was taken out"]]}})", id.value));

    refuse = false;
    // Inverts every bit of the middle byte, so the byte is sure to differ while the length stays
    // the same.
    cmd::convert::detail::set_after_encode(
        [](std::vector<std::uint8_t>& dng) { dng[dng.size() / 2] ^= 0xFF; });
    const std::string failed = convert();
    EXPECT_TRUE(failed.starts_with(R"({"converted":[],"skipped":[[)")) << failed;
    // The match stops at "doesn't " because the damaged byte may make the DNG undecodable or only
    // change its samples, and each has its own wording.
    EXPECT_NE(failed.find(path.string() + ": the DNG written for it doesn't "), std::string::npos) << failed;
    // These checks cover both attempts so far, the refused read and the failed check.
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    EXPECT_EQ(s.undo().size(), steps);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u) << "only the raw is there";

    cmd::convert::detail::set_after_encode({});
    // The bare name IMG_7.dng is still free, so the failed attempts used up no name.
    EXPECT_EQ(convert(),
              fmt::format(R"({{"converted":[{{"id":{},"original":"{}","path":"{}"}}],"skipped":[]}})",
                          id.value, path.string(), (folder / "IMG_7.dng").string()));
    // Three conversions, three reads: each attempt asks the reader once, and a failed one keeps no
    // bytes for the next.
    EXPECT_EQ(asked, std::vector<std::string>(3, path.string()));
}

}  // namespace
}  // namespace vm::engine
