// The import index file: the written form, reading it back, its limits and its refusals, and a
// pending index settled when the library opens.
#include <gtest/gtest.h>

#include <engine/lightroom/index.hpp>
#include <engine/session/session.hpp>

#include "lightroom/sqlite_oracle.hpp"

namespace vm::engine::lightroom_test {

namespace fs = std::filesystem;
using formats::lightroom_test::ByteVec;
using formats::lightroom_test::read_bytes;
using formats::lightroom_test::ScratchDir;
using formats::lightroom_test::write_bytes;

namespace {

namespace lc = lightroom_catalog;

std::string load_error(const fs::path& p) {
    auto r = lc::load_index(p);
    return r ? std::string("loaded") : r.error().to_string();
}

void write_text(const fs::path& p, std::string_view text) {
    write_bytes(p, ByteVec(text.begin(), text.end()));
}

TEST(LightroomIndex, WrittenFormAndRoundTrip) {
    ScratchDir dir;
    const fs::path file = dir.path / "lightroom-index.json";
    EXPECT_EQ(lc::load_index(std::nullopt).value(), lc::ImportIndex{});
    EXPECT_EQ(lc::load_index(file).value(), lc::ImportIndex{}) << "no file: an empty index";
    EXPECT_EQ(lc::index_bytes({}), R"({"photos":{},"collections":{}})");
    EXPECT_EQ(lc::index_bytes({}).size(), 30u);

    lc::ImportIndex index;
    index.photos = {{"b:2", 7}, {"A-UUID", 3}, {"é\"q", 9}};
    index.collections = {{"z", 1}, {"a", 2}};
    const std::string bytes = lc::index_bytes(index);
    EXPECT_EQ(bytes, R"({"photos":{"A-UUID":3,"b:2":7,"é\"q":9},"collections":{"a":2,"z":1}})");
    ASSERT_TRUE(lc::write_index(file, bytes));
    EXPECT_EQ(lc::load_index(file).value(), index);

    // Members in either order, extra members and white space; the array form; a repeated key keeps
    // the later value.
    write_text(file, " { \"collections\" : {}, \"extra\": 5, \"photos\": {\"k\": 1, \"k\": 4} }\n");
    EXPECT_EQ(lc::load_index(file).value().photos, (std::map<std::string, std::uint64_t>{{"k", 4}}));
    write_text(file, R"([{"p":1},{"c":2}])");
    auto arr = lc::load_index(file);
    ASSERT_TRUE(arr) << arr.error().to_string();
    EXPECT_EQ(arr->photos.at("p"), 1u);
    EXPECT_EQ(arr->collections.at("c"), 2u);
}

TEST(LightroomIndex, RefusalsAndLimits) {
    ScratchDir dir;
    const fs::path file = dir.path / "lightroom-index.json";
    const std::string prefix = "invalid parameters for `library.importLightroom`: ";
    const std::pair<const char*, const char*> bad[] = {
        {R"({"photos":{}})", "invalid Lightroom import index: missing field `collections`"},
        {R"({"photos":{"a":-1},"collections":{}})", "invalid Lightroom import index: "},
        {R"({"photos":{"a":1.5},"collections":{}})", "invalid Lightroom import index: "},
        {R"({"photos":{},"collections":{},"photos":{}})",
         "invalid Lightroom import index: duplicate field `photos`"},
        {R"({"photos":{},"collections":{}} x)", "invalid Lightroom import index: "},
    };
    for (const auto& [text, start] : bad) {
        write_text(file, text);
        const std::string e = load_error(file);
        EXPECT_TRUE(e.starts_with(prefix + start)) << text << " gave " << e;
    }
    // Exactly 16 MiB is read (a valid index padded with white space); one byte more is refused.
    std::string big = R"({"photos":{},"collections":{}})";
    big.resize(std::size_t{16} << 20, ' ');
    write_text(file, big);
    EXPECT_EQ(load_error(file), "loaded");
    big += ' ';
    write_text(file, big);
    EXPECT_EQ(load_error(file), prefix + "Lightroom import index exceeds 16 MiB");
    EXPECT_EQ(lc::write_index(file, big).error().to_string(),
              prefix + "Lightroom import index exceeds 16 MiB");
    fs::create_directories(dir.path / "folder");
    EXPECT_EQ(load_error(dir.path / "folder"), prefix + "Is a directory");
}

// A pending index the opening cannot read, or whose photos and albums the library does not hold,
// leaves no entry behind: the pending file goes, an unreadable one leaving the index as it was.
TEST(LightroomIndex, APendingIndexIsSettledWhenTheLibraryOpens) {
    const std::string old_index = R"({"photos":{"old":7},"collections":{}})";
    const std::pair<const char*, std::string> rows[] = {
        {"not an index", old_index},
        {R"({"photos":{"x":1},"collections":{"k":1}})", lc::index_bytes({})},
    };
    for (const auto& [pending, settled] : rows) {
        SCOPED_TRACE(pending);
        ScratchDir dir;
        const fs::path lib = dir.path / "lib.vmlx";
        const fs::path interop = lib / "Interop";
        {
            Session s;
            ASSERT_TRUE(s.open_library(lib));
        }
        fs::create_directories(interop);
        write_text(interop / lc::kIndexName, old_index);
        write_text(interop / lc::kPendingIndexName, pending);
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        EXPECT_FALSE(fs::exists(interop / lc::kPendingIndexName));
        const ByteVec bytes = read_bytes(interop / lc::kIndexName);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), settled);
    }
}

}  // namespace
}  // namespace vm::engine::lightroom_test
