/*
 * Checks the rules for a denoise model's manifest, how its JSON text is parsed, and the small
 * helpers for known models, hosts and digests. The validation test starts from one valid manifest,
 * changes a fresh copy for each row and compares the complete verdict text, so both the limits and
 * their wording are pinned. The parsing test turns the same manifest into text and feeds it back
 * with padding, a byte order mark or trailing characters. It also shows that parsing applies the
 * validation rules, since well-formed JSON with an empty name is refused with the validator's
 * text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <fstream>

namespace {

using namespace vm::denoise_core;

// The base that the rows change. It must stay valid itself, or rows would report a fault they did
// not make. The overlap of 32 is even, at least 16 and below 256 / 2 = 128, and the deviation of
// 0.5 sits exactly on its upper limit. Members not set here keep their defaults, which the first
// row shows to be acceptable.
DenoiserManifest valid() {
    DenoiserManifest m;
    m.id = "model-1";
    m.name = "Model";
    m.version = "1.0";
    m.tile = 256;
    m.overlap = 32;
    m.gain = gain::MatchMean{1.0f, 0.5f};
    return m;
}

// Folds success and failure into one string, so that a table row needs a single expected value.
std::string verdict(const DenoiserManifest& m) {
    auto v = manifest::validate(m);
    return v ? "valid" : v.error().text();
}

TEST(DenoiseManifest, ValidationRows) {
    // The letter takes two bytes in UTF-8, so 80 of them are 160 bytes. A limit that counted bytes
    // instead of characters would refuse the name that must pass below.
    auto name_of = [](std::size_t chars) {
        std::string s;
        for (std::size_t i = 0; i < chars; ++i) s += "é";
        return s;
    };
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DenoiserManifest&);
        std::string expected;
    } rows[] = {
        {"valid", [](DenoiserManifest&) {}, "valid"},
        {"one-letter id", [](DenoiserManifest& m) { m.id = "a"; }, "valid"},
        {"id mixing", [](DenoiserManifest& m) { m.id = "0a._-b"; }, "valid"},
        {"capital id", [](DenoiserManifest& m) { m.id = "Model"; },
         "`id` is not valid: 1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or "
         "digit"},
        {"id starting with -", [](DenoiserManifest& m) { m.id = "-m"; },
         "`id` is not valid: 1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or "
         "digit"},
        {"id with /", [](DenoiserManifest& m) { m.id = "a/b"; },
         "`id` is not valid: 1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or "
         "digit"},
        {"id of 65", [](DenoiserManifest& m) { m.id = std::string(65, 'a'); },
         "`id` is not valid: 1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or "
         "digit"},
        {"empty name", [](DenoiserManifest& m) { m.name.clear(); },
         "`name` is not valid: must be 1 to 80 characters"},
        {"notice with tab", [](DenoiserManifest& m) { m.licence.notice = "a\tb"; },
         "`licence.notice` is not valid: must not contain control characters"},
        {"notice with CR", [](DenoiserManifest& m) { m.licence.notice = "a\rb"; },
         "`licence.notice` is not valid: must not contain control characters"},
        {"notice with LF", [](DenoiserManifest& m) { m.licence.notice = "a\nb"; }, "valid"},
        {"name with U+0085", [](DenoiserManifest& m) { m.name = "a\xc2\x85"; },
         "`name` is not valid: must not contain control characters"},
        {"http source", [](DenoiserManifest& m) { m.source = "http://x.org"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"capital prefix", [](DenoiserManifest& m) { m.licence.url = "HTTPS://x.org"; },
         "`licence.url` is not valid: must be an https:// address of at most 500 characters"},
        {"bare prefix", [](DenoiserManifest& m) { m.source = "https://"; }, "valid"},
        {"blank in address", [](DenoiserManifest& m) { m.source = "https://x.org/a b"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"no-break space", [](DenoiserManifest& m) { m.source = "https://x.org/a\xc2\xa0"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"address of 500", [](DenoiserManifest& m) { m.source = "https://" + std::string(492, 'a'); },
         "valid"},
        {"address of 501", [](DenoiserManifest& m) { m.source = "https://" + std::string(493, 'a'); },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"sha256 with a capital", [](DenoiserManifest& m) { m.sha256 = "A" + std::string(63, 'a'); },
         "`sha256` is not valid: must be 64 lowercase hex digits"},
        {"sha256 of 63", [](DenoiserManifest& m) { m.sha256 = std::string(63, 'a'); },
         "`sha256` is not valid: must be 64 lowercase hex digits"},
        {"sizeBytes 0", [](DenoiserManifest& m) { m.size_bytes = 0; },
         "`sizeBytes` is not valid: must be between 1 and 2147483648"},
        {"sizeBytes 2 GiB", [](DenoiserManifest& m) { m.size_bytes = 2147483648u; }, "valid"},
        {"sizeBytes 2 GiB + 1", [](DenoiserManifest& m) { m.size_bytes = 2147483649u; },
         "`sizeBytes` is not valid: must be between 1 and 2147483648"},
        {"tile 64",
         [](DenoiserManifest& m) {
             // The overlap has to shrink together with the tile: the base value of 32 is not less
             // than 64 / 2, while 16 is the smallest overlap allowed.
             m.tile = 64;
             m.overlap = 16;
         },
         "valid"},
        {"tile 2048", [](DenoiserManifest& m) { m.tile = 2048; }, "valid"},
        {"tile 2064", [](DenoiserManifest& m) { m.tile = 2064; },
         "`tile` is not valid: must be a multiple of 16 from 64 to 2048"},
        {"tile 48", [](DenoiserManifest& m) { m.tile = 48; },
         "`tile` is not valid: must be a multiple of 16 from 64 to 2048"},
        {"tile 100", [](DenoiserManifest& m) { m.tile = 100; },
         "`tile` is not valid: must be a multiple of 16 from 64 to 2048"},
        {"overlap 32 of 64",
         [](DenoiserManifest& m) {
             // An overlap of exactly half the tile is refused, because the rule is strictly less
             // than half.
             m.tile = 64;
             m.overlap = 32;
         },
         "`overlap` is not valid: must be even, at least 16 and less than half the tile"},
        {"overlap 17", [](DenoiserManifest& m) { m.overlap = 17; },
         "`overlap` is not valid: must be even, at least 16 and less than half the tile"},
        {"overlap 14", [](DenoiserManifest& m) { m.overlap = 14; },
         "`overlap` is not valid: must be even, at least 16 and less than half the tile"},
        {"max deviation 0.51",
         [](DenoiserManifest& m) {
             // Just above the 0.5 that the base manifest carries and that passes, so the two
             // together pin the limit.
             m.gain = gain::MatchMean{1.0f, 0.51f};
         },
         "`gain.maxDeviation` is not valid: must be between 0 and 0.5"},
        {"nominal NaN",
         [](DenoiserManifest& m) {
             // Comparisons with NaN are false, so a check that merely asked whether the value is
             // too small or too large would let it through. This row requires that it is refused.
             m.gain = gain::MatchMean{NAN, 0.1f};
         },
         "`gain.nominal` is not valid: must be between 0.000001 and 1000000000000"},
        {"nominal 1e-7",
         [](DenoiserManifest& m) {
             // A tenth of the smallest nominal gain allowed.
             m.gain = gain::MatchMean{1e-7f, 0.1f};
         },
         "`gain.nominal` is not valid: must be between 0.000001 and 1000000000000"},
        {"gain none", [](DenoiserManifest& m) { m.gain = gain::None{}; }, "valid"},
        {"the first fault only",
         [](DenoiserManifest& m) {
             // Both members are wrong, yet the text names just `id`: validation reports one fault,
             // and the id comes before the tile.
             m.id = "X";
             m.tile = 7;
         },
         "`id` is not valid: 1 to 64 lowercase letters, digits, `.`, `_` or `-`, starting with a letter or "
         "digit"},
    };
    for (const auto& row : rows) {
        // A new copy for each row keeps one row's change from reaching the next.
        auto m = valid();
        row.change(m);
        EXPECT_EQ(verdict(m), row.expected) << row.name;
    }
    auto m = valid();
    m.name = name_of(80);
    EXPECT_EQ(verdict(m), "valid");
    // One character more than the name that has just passed, so the limit is exactly 80.
    m.name = name_of(81);
    EXPECT_EQ(verdict(m), "`name` is not valid: must be 1 to 80 characters");
}

// The parser takes raw bytes. The copy goes by the string's length, so nothing is cut off at a
// zero byte.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(DenoiseManifest, ParseSizeBomAndTrailingText) {
    // The text must be shorter than the cap, since the padding length below is an unsigned
    // difference that would wrap round otherwise.
    const std::string text = manifest_text(valid());
    // Padded with spaces after the value to exactly 65,536 and 65,537 bytes.
    const std::string at_cap = text + std::string(kMaxManifestBytes - text.size(), ' ');
    // Spaces after the value are legal JSON but count towards the size, so this text is exactly as
    // long as allowed.
    ASSERT_TRUE(manifest::parse(bytes_of(at_cap)));
    // The one extra space changes nothing in the JSON itself; it is the length that is refused.
    auto over = manifest::parse(bytes_of(at_cap + " "));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "a manifest may be at most 65536 bytes");
    // The three bytes are the UTF-8 byte order mark, which strict JSON does not allow but this
    // parser accepts.
    auto bom = manifest::parse(bytes_of("\xef\xbb\xbf" + text));
    ASSERT_TRUE(bom);
    // Equality with the starting manifest also shows that writing and parsing lose nothing.
    EXPECT_EQ(*bom, valid());
    auto trailing = manifest::parse(bytes_of(text + " x"));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().kind(), ManifestError::Kind::NotManifest);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It leaves the line and column in the message free.
    EXPECT_EQ(trailing.error().text().rfind("not a denoise-model manifest: trailing characters at line ", 0),
              0u);
    // The JSON is well formed and has the members it needs; the empty name is the one fault.
    auto checked = manifest::parse(bytes_of(
        R"({"id":"m","name":"","version":"1","domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})"));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "`name` is not valid: must be 1 to 80 characters");
}

TEST(DenoiseManifest, KnownModelsHostAndDigest) {
    // An unknown id or digest gives a null pointer, so callers must test the result before using
    // it.
    EXPECT_EQ(known::find("anything"), nullptr);
    EXPECT_EQ(known::by_sha256(std::string(64, 'a')), nullptr);
    // The port stays part of the host, while the scheme and the path are dropped.
    EXPECT_EQ(known::host("https://models.example.org:8443/a/b.zip"), "models.example.org:8443");
    EXPECT_EQ(known::host("https://example.org"), "example.org");
    // An address that is not https gives an empty host.
    EXPECT_EQ(known::host("http://example.org/a"), "");
    // Chosen for the leading zeros: 0x00 and 0x0f must still give two digits each, "00" and "0f".
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hash::hex(bytes), "000fa5ff");
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    const std::string path = testing::TempDir() + "denoise_empty_file_" + std::to_string(::getpid());
    std::ofstream(path).close();
    // A file without any bytes still has a digest; being empty is not an error.
    EXPECT_EQ(hash::sha256_file(path).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::remove(path.c_str());
    // The same path after the file is removed: now it cannot be opened, and that is an error and
    // not the digest of nothing.
    EXPECT_FALSE(hash::sha256_file(path));
}

}  // namespace
