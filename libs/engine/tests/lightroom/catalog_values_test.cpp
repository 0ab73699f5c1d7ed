// The catalog import's shared pieces: XMP packets, column numbers, the sentinel, validation and
// photo identity.
#include <gtest/gtest.h>

#include <engine/lightroom/catalog.hpp>
#include <engine/session/error.hpp>
#include <formats/lua.hpp>
#include <json/value.hpp>

#include "test_catalog.hpp"

namespace vm::engine::lightroom_test {
namespace {

namespace lc = lightroom_catalog;

TEST(LightroomValues, XmpPackets) {
    // A stored packet is a four-byte length, highest byte first, followed by the compressed text.
    // An empty text is valid and differs from a damaged one.
    EXPECT_EQ(lc::xmp_packet(stored_xmp("<x/>")), "<x/>");
    EXPECT_EQ(lc::xmp_packet(stored_xmp("")), "");
    EXPECT_EQ(lc::xmp_packet(ByteVec{0, 0, 1}).error(), "truncated XMP header");
    // The header declares 2^24 + 1 = 16777217 bytes, one over 16 MiB. It is refused on that number
    // alone, before the lone byte after it is found to be no stream.
    EXPECT_EQ(lc::xmp_packet(ByteVec{1, 0, 0, 1, 0x78}).error(), "XMP packet exceeds 16 MiB");
    ByteVec b = stored_xmp("<x/>");
    // The text is 4 bytes long and inflates without error; only the declared 5 is wrong.
    b[3] = 5;
    EXPECT_EQ(lc::xmp_packet(b).error(), "XMP packet length mismatch");
    b = stored_xmp("<x/>");
    b.back() ^= 0xFF;  // the stream's checksum
    EXPECT_EQ(lc::xmp_packet(b).error(), "invalid compressed XMP");
    b = stored_xmp("<x/>");
    b.resize(b.size() - 3);
    EXPECT_EQ(lc::xmp_packet(b).error(), "invalid compressed XMP");
    // C3 at index 2 needs a continuation byte and 28 is none, so one byte is reported as bad.
    EXPECT_EQ(lc::xmp_packet(stored_xmp("ab\xC3\x28")).error(),
              "invalid utf-8 sequence of 1 bytes from index 2");
    // E2 82 are the first two bytes of a three-byte character. At the end of the text that is
    // "incomplete"; with an "x" after them, as in the next check, it is "invalid".
    EXPECT_EQ(lc::xmp_packet(stored_xmp("a\xE2\x82")).error(), "incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(lc::xmp_packet(stored_xmp("a\xE2\x82x")).error(),
              "invalid utf-8 sequence of 2 bytes from index 1");
    EXPECT_EQ(lc::xmp_packet(stored_xmp("\xFF")).error(), "invalid utf-8 sequence of 1 bytes from index 0");
    // More output than 16 MiB is refused while inflating.
    const std::string big((std::size_t{16} << 20) + 1, ' ');
    b = stored_xmp(big);
    // Lowers the declared length from 2^24 + 1 to exactly 2^24, which the header check lets
    // through. The limit must then hold during inflation, where the text is one byte too long.
    b[0] = 1, b[1] = 0, b[2] = 0, b[3] = 0;
    EXPECT_EQ(lc::xmp_packet(b).error(), "invalid compressed XMP");
}

TEST(LightroomValues, SentinelsLeaveLuaTables) {
    auto lua = formats::preset_import::parse_lua("s = { a = -999999, b = 2, { -999999, 3 } }");
    ASSERT_TRUE(lua) << lua.error();
    // Two values go, in different ways: the named `a` disappears, while the positional one turns
    // into nil so that 3 keeps its second place.
    EXPECT_EQ(lc::strip_lua_sentinels(*lua), 2u);
    auto expected = formats::preset_import::parse_lua("s = { b = 2, { nil, 3 } }");
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(*lua, *expected);
    // A bare value has no table to be removed from, so it becomes Nil itself and counts as one.
    auto scalar = formats::preset_import::Lua::make_number(-999999.0);
    EXPECT_EQ(lc::strip_lua_sentinels(scalar), 1u);
    EXPECT_EQ(scalar.kind, formats::preset_import::Lua::Kind::Nil);
}

TEST(LightroomValues, SentinelsLeaveXmpValues) {
    // One sentinel empties its whole array, so `b` loses the 1 as well, whereas an object loses
    // only that member. The float -999999.0 counts as a sentinel, but -999999.5 and the positive
    // 999999 do not.
    auto v =
        json::parse(R"({"a":-999999,"b":[1,-999999],"c":{"d":-999999.0},"e":[[2,-999999.5],{"f":999999}]})");
    ASSERT_TRUE(v);
    lc::strip_xmp_sentinels(*v);
    EXPECT_EQ(json::to_string(*v), R"({"b":[],"c":{},"e":[[2,-999999.5],{"f":999999}]})");
    auto top = json::Value(-999999);
    lc::strip_xmp_sentinels(top);
    EXPECT_EQ(top.as_i64(), -999999) << "a sentinel at the top level stays";
}

// Rows for validation made by hand: one Adobe_images-like row per photo, one collection row each.
lc::CatalogRow row(std::vector<std::pair<std::string, lc::Cell>> cells) {
    // Columns are put in name order, and the loop below fills names and cells side by side, so an
    // index means the same column in both.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto names = std::make_shared<std::vector<std::string>>();
    lc::CatalogRow r;
    for (auto& [n, v] : cells) {
        names->push_back(n);
        r.cells.emplace_back(std::move(v));
    }
    r.names = std::move(names);
    return r;
}

// The id goes into both the photo and its row. By default the master is null, which makes the
// photo an original.
lc::CatalogPhoto photo(std::int64_t id, lc::Cell master = std::monostate{}) {
    lc::CatalogPhoto p;
    p.source_id = id;
    p.image = row({{"id_local", id}, {"masterImage", std::move(master)}});
    return p;
}

TEST(LightroomValues, NumbersOfColumns) {
    const auto r = row({{"a", std::int64_t{7}},
                        {"b", -3.9},
                        {"c", std::string("5")},
                        {"d", std::monostate{}},
                        {"e", 1e300},
                        {"f", std::int64_t{INT64_MAX}}});
    EXPECT_EQ(lc::number_for_job(r, "a"), 7);
    // Fractions are cut towards zero, so -3.9 gives -3 and not -4. Text, null and unknown columns
    // give 0, and 1e300 is held at the largest integer.
    EXPECT_EQ(lc::number_for_job(r, "b"), -3);
    EXPECT_EQ(lc::number_for_job(r, "c"), 0);
    EXPECT_EQ(lc::number_for_job(r, "d"), 0);
    EXPECT_EQ(lc::number_for_job(r, "e"), INT64_MAX);
    EXPECT_EQ(lc::number_for_job(r, "f"), INT64_MAX);
    EXPECT_EQ(lc::number_for_job(r, "zz"), 0);
    EXPECT_EQ(lc::text(r, "c"), "5");
    EXPECT_EQ(lc::text(r, "a"), "");
}

TEST(LightroomValues, ValidationRules) {
    auto with = [](std::vector<lc::CatalogPhoto> photos, std::vector<lc::CatalogRow> collections = {}) {
        lc::CatalogImport c;
        c.photos = std::move(photos);
        c.collections = std::move(collections);
        auto r = lc::validate(c);
        return r ? std::string("ok") : r.error();
    };
    EXPECT_EQ(with({}), "ok");
    // Text and 0 in the master column both read as 0, meaning no master, so photos 3 and 4 pass as
    // originals.
    EXPECT_EQ(
        with({photo(1), photo(2, std::int64_t{1}), photo(3, std::string("x")), photo(4, std::int64_t{0})}),
        "ok");
    // Photo 1 also names an absent master, so this fixes the order of the checks: duplicate ids
    // are reported first.
    EXPECT_EQ(with({photo(1, std::int64_t{9}), photo(1)}), "duplicate source photo ids");
    EXPECT_EQ(with({photo(5, std::int64_t{5})}), "invalid virtual copy master for 5");
    EXPECT_EQ(with({photo(5, std::int64_t{6})}), "invalid virtual copy master for 5");
    // Photo 3 names photo 2, which is itself a copy of 1. A master must be an original, so copies
    // of copies are refused.
    EXPECT_EQ(with({photo(1), photo(2, std::int64_t{1}), photo(3, std::int64_t{2})}),
              "invalid virtual copy master for 3");

    // Row i has parent i - 1 and row 1 has parent 0, which ends the walk, so the last row sits n
    // levels deep. 64 is the deepest accepted.
    auto chain = [](int n) {
        std::vector<lc::CatalogRow> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back(row({{"id_local", std::int64_t{i}}, {"parent", std::int64_t{i - 1}}}));
        return rows;
    };
    EXPECT_EQ(with({}, chain(64)), "ok");
    EXPECT_EQ(with({}, chain(65)), "cyclic or overly deep collection hierarchy");
    EXPECT_EQ(with({}, {row({{"id_local", std::int64_t{3}}, {"parent", std::int64_t{3}}})}),
              "cyclic or overly deep collection hierarchy");
    EXPECT_EQ(with({}, {row({{"id_local", std::int64_t{3}}, {"parent", std::int64_t{4}}}),
                        row({{"id_local", std::int64_t{4}}, {"parent", std::int64_t{3}}})}),
              "cyclic or overly deep collection hierarchy");
    // A parent that is not in the catalog ends the walk like a top-level row; it is no error.
    EXPECT_EQ(with({}, {row({{"id_local", std::int64_t{3}}, {"parent", std::int64_t{99}}})}), "ok");
}

TEST(LightroomValues, IdentityAndTheImportError) {
    auto p = photo(42);
    // Without a uuid the identity is the catalog path, with backslashes turned into slashes, then
    // a colon and the photo's id.
    EXPECT_EQ(lc::identity("C:\\Photos\\Main.lrcat", p), "C:/Photos/Main.lrcat:42");
    p.source_id = -3;
    EXPECT_EQ(lc::identity("/a/b.lrcat", p), "/a/b.lrcat:-3");
    // A uuid replaces path and id altogether, so the identity no longer depends on where the
    // catalog lies.
    p.uuid = "ABC-1";
    EXPECT_EQ(lc::identity("/a/b.lrcat", p), "ABC-1");
    EXPECT_EQ(lc::error("missing path").to_string(),
              "invalid parameters for `library.importLightroom`: missing path");
}

}  // namespace
}  // namespace vm::engine::lightroom_test
