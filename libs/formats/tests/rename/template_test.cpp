// Name templates: one row per template case on the sample photo or a variant of it.
#include <gtest/gtest.h>

#include <formats/rename/template.hpp>
#include <json/value.hpp>

namespace vm::formats::rename {
namespace {

// The expected text has no extension: expand_tokens only fills in tags, while expand also cleans
// the result and adds the original extension.
struct ExpandRow {
    std::string_view tmpl;
    std::uint64_t seq;
    std::string_view tokens;  // expand_tokens with width 1
};

TEST(NameTemplate, TokensOnTheSamplePhoto) {
    // The seq rows fix the width rule: 12 is cut to nine digits, so 7 gives 000000007, while 0,
    // -3, x or a number too large to parse leaves 7 unpadded. A width is a minimum, so 12345 under
    // {seq:2} keeps all its digits. Tag names match in any case and with spaces around them, an
    // unknown or unclosed tag stays as typed, and an unknown date directive such as %Q is copied
    // through.
    const ExpandRow rows[] = {
        {"{name}_{seq:4}", 10, "IMG_0042_0010"},
        {"{filename}-{num}-{ext}", 1, "IMG_0042-0042-CR3"},
        {"{seq:0}", 7, "7"},
        {"{seq:12}", 7, "000000007"},
        {"{seq:x}|{seq: 3}|{seq:-3}|{seq:+}|{seq:}", 7, "7|7|7|7|7"},
        {"{seq:+3}|{n:2}|{N}", 7, "007|07|7"},
        {"{seq:99999999999999999999}", 7, "7"},
        {"{seq:2}", 12345, "12345"},
        {"{DATE:%y-%m}", 1, "26-01"},
        {"{date:%H:%M}", 1, "05:58"},
        {"{date:}", 1, ""},
        {"{date:100%}", 1, "100%"},
        {"{date:%Q}|{date:%%}", 1, "%Q|%"},
        {"{date}", 1, "20260114"},
        {"{ Name }", 1, "IMG_0042"},
        {"{name:x}", 1, "IMG_0042"},
        {"{foo}{}{Foo:2}{a{b}", 1, "{foo}{}{Foo:2}{a{b}"},
        {"x{name", 1, "x{name"},
        {"{{name}}", 1, "{{name}}"},
        {"{folder}/{camera}/{lens}/{iso}/{rating}/{title}/{creator}", 1,
         "DCIM/Canon EOS R5/RF24-70mm F2.8/400/4/Harbour/Ines Marr"},
    };
    const auto photo = sample_photo();
    for (const auto& r : rows) EXPECT_EQ(expand_tokens(r.tmpl, photo, r.seq, 1), r.tokens) << r.tmpl;
    EXPECT_EQ(expand("{name}_{seq:4}", photo, 10), "IMG_0042_0010.CR3");
    // The last argument is the width for a {seq} without one of its own, so 3 at width 4 gives
    // 0003.
    EXPECT_EQ(expand_tokens("{seq}", photo, 3, 4), "0003");
}

TEST(NameTemplate, FallbacksAndOtherPhotos) {
    auto photo = sample_photo();
    // With no capture time, {date} must come from the import time, which the next cases then
    // shorten and damage.
    photo.captured.reset();
    EXPECT_EQ(expand_tokens("{date}", photo, 1, 1), "20260120");
    photo.imported = "2026";
    // Four characters are enough for both year forms, but the month lies past the end of the
    // string and gives 00 instead of a read out of range.
    EXPECT_EQ(expand_tokens("{date:%Y|%y|%m}", photo, 1, 1), "2026|26|00");
    photo.imported = "2\xC3\xA9-01";  // %y would split the two bytes of é
    EXPECT_EQ(expand_tokens("{date:%y}", photo, 1, 1), "00");

    struct NameRow {
        std::string_view file_name;
        std::string_view tmpl;
        std::string_view name;
    };
    // A name that comes out empty falls back to the original, and to "photo" when the original
    // stem is only dots. The dot that starts .hidden does not begin an extension, so {ext} is
    // empty there and nothing is appended. Dots and spaces are trimmed from both ends, so " .. a:b
    // .. " gives a-b before .jpg is added.
    const NameRow rows[] = {
        {"DSC", "{num}|{ext}", "-"},  // both values empty; "|" cleans to "-"
        {"README", "{ext}", "README"},
        {".hidden", "{ext}x", "x"},
        {"IMG_7.CR3", "{title}", "IMG_7.CR3"},
        {"....CR3", "{title}", "photo.CR3"},
        {"a.jpg", " .. a:b .. ", "a-b.jpg"},
        {"a.jpg", " . . ", "a.jpg"},
        {"a.JPG", "{name}.{ext}", "a.JPG.JPG"},
    };
    for (const auto& r : rows) {
        auto p = sample_photo();
        p.file_name = r.file_name;
        // An empty title makes the {title} rows expand to nothing, which is what leads them to the
        // fallback name.
        p.meta.title.clear();
        EXPECT_EQ(expand(r.tmpl, p, 1), r.name) << r.file_name;
    }
    photo = sample_photo();
    photo.meta.title = "a/b?.txt";
    // The .txt inside the title is not taken for an extension, so .CR3 is still added.
    EXPECT_EQ(expand("{title}", photo, 1), "a-b-.txt.CR3");
    // The literal is in pieces because a hex escape takes in every hex digit after it, and the b
    // and c that follow would count. The two bytes C2 85 are one control character and become one
    // dash, not two.
    EXPECT_EQ(sanitize("a\x01"
                       "b\xC2\x85"
                       "c\\d*e\"f<g>h|i"),
              "a-b-c-d-e-f-g-h-i");
    EXPECT_EQ(sanitize(" \xC3\xA9t\xC3\xA9 "), "\xC3\xA9t\xC3\xA9");
}

TEST(NameTemplate, FolderTemplatesNeverClimb) {
    auto photo = sample_photo();
    photo.meta.camera.clear();
    // A folder level that expands to nothing becomes "unknown" instead of vanishing, so the depth
    // stays as the template has it.
    EXPECT_EQ(expand_folder("{date:%Y}/{camera}", photo, 1), (std::vector<std::string>{"2026", "unknown"}));
    // Empty, . and .. levels written in the template itself are dropped, which leaves only x.
    EXPECT_EQ(expand_folder(" /x/./..", photo, 1), (std::vector<std::string>{"x"}));
    photo.meta.title = "../../etc";
    photo.meta.creator = "..";
    // Both slashes in the template separate levels, but those inside a value do not: ../../etc
    // becomes ..-..-etc, then loses its leading dots. A creator of .. is trimmed to nothing and so
    // becomes "unknown".
    EXPECT_EQ(expand_folder("a\\{title}/{creator}", photo, 1),
              (std::vector<std::string>{"a", "-..-etc", "unknown"}));

    struct ErrorRow {
        std::string_view tmpl;
        // nullopt marks a template that must be accepted.
        std::optional<std::string_view> error;
    };
    constexpr std::string_view kRelative =
        "the folder template must be relative to the destination (no leading /, \\, ~ or drive)";
    constexpr std::string_view kDots = "the folder template may not contain . or .. folders";
    // The colon is what makes a drive, so C:photos is refused and a plain C is a valid folder.
    // Levels are trimmed before the dot check, so " . " counts as a dot folder.
    const ErrorRow rows[] = {
        {"/photos", kRelative},
        {"\\\\server\\x", kRelative},
        {"~/x", kRelative},
        {"C:photos", kRelative},
        {"2026/../x", kDots},
        {"2026/ . /x", kDots},
        {"   ", "the folder template is empty"},
        {"2026/{camera}", std::nullopt},
        {"C", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = folder_template_error(r.tmpl);
        EXPECT_EQ(got.has_value(), r.error.has_value()) << r.tmpl;
        // The presence check above does not stop the test on a mismatch, so both optionals are
        // tested before they are read.
        if (got && r.error) {
            EXPECT_EQ(*got, *r.error) << r.tmpl;
        }
    }
}

TEST(NameTemplate, UnknownTokens) {
    // Each unknown tag is listed once, in order of first appearance, with its case and argument as
    // typed.
    EXPECT_EQ(unknown_tokens("{name}-{foo}-{foo}-{Bar:2}"), (std::vector<std::string>{"{foo}", "{Bar:2}"}));
    EXPECT_TRUE(unknown_tokens("{name").empty());
    // A bad argument does not make a known tag unknown, so {seq:x} is not listed, while an empty
    // {} is.
    EXPECT_EQ(unknown_tokens("{}{seq:x}"), (std::vector<std::string>{"{}"}));
}

// The comparison is on the serialized text, so array order, key order and punctuation all count,
// and any change to a help text or example must be made here too. Keys come out alphabetically
// within each object. In the raw strings the backslashes are JSON's own escapes.
TEST(NameTemplate, HelpTableByteForByte) {
    // clang-format off
    const std::string expected =
        R"j({"dateDirectives":[{"directive":"%Y","meaning":"year, 4 digits"},{"directive":"%y","meaning":"year, 2 digits"},)j"
        R"j({"directive":"%m","meaning":"month 01–12"},{"directive":"%d","meaning":"day 01–31"},)j"
        R"j({"directive":"%H","meaning":"hour 00–23"},{"directive":"%M","meaning":"minute"},)j"
        R"j({"directive":"%S","meaning":"second"},{"directive":"%%","meaning":"a literal %"}],)j"
        R"j("notes":["The original extension is always added; {ext} only puts it inside the name as well.",)j"
        R"j("A blank template keeps the original names.",)j"
        R"j("{date} is the capture time; a photo without one uses the time it was imported.",)j"
        R"j("Missing metadata ({camera}, {title}…) leaves an empty gap; a name that comes out empty keeps the original name.",)j"
        R"j("Unknown tags stay as typed — check the preview for a {typo}.",)j"
        R"j("Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2…."],)j"
        R"j("sample":"IMG_0042.CR3, captured 2026-01-14 05:58:48","tokens":[)j"
        R"j({"aliases":["{filename}"],"example":"IMG_0042","meaning":"Original file name without its extension","tag":"{name}"},)j"
        R"j({"aliases":[],"example":"0042","meaning":"The number at the end of the original name (IMG_0042 → 0042)","tag":"{num}"},)j"
        R"j({"aliases":["{n}"],"example":"1","meaning":"Sequence number, counting from the start number","tag":"{seq}"},)j"
        R"j({"aliases":["{n:3}"],"example":"001","meaning":"Sequence number zero-padded to N digits (1–9)","tag":"{seq:3}"},)j"
        R"j({"aliases":[],"example":"20260114","meaning":"Capture date as YYYYMMDD","tag":"{date}"},)j"
        R"j({"aliases":[],"example":"20260114_055848","meaning":"Capture date and time in your own format (directives below)","tag":"{date:%Y%m%d_%H%M%S}"},)j"
        R"j({"aliases":[],"example":"DCIM","meaning":"Name of the folder the original is in","tag":"{folder}"},)j"
        R"j({"aliases":[],"example":"Canon EOS R5","meaning":"Camera make and model","tag":"{camera}"},)j"
        R"j({"aliases":[],"example":"RF24-70mm F2.8","meaning":"Lens","tag":"{lens}"},)j"
        R"j({"aliases":[],"example":"400","meaning":"ISO speed","tag":"{iso}"},)j"
        R"j({"aliases":[],"example":"4","meaning":"Star rating (0–5)","tag":"{rating}"},)j"
        R"j({"aliases":[],"example":"Harbour","meaning":"Title metadata","tag":"{title}"},)j"
        R"j({"aliases":[],"example":"Ines Marr","meaning":"Creator metadata","tag":"{creator}"},)j"
        R"j({"aliases":[],"example":"CR3","meaning":"Original extension without the dot","tag":"{ext}"}]})j";
    // clang-format on
    EXPECT_EQ(json::to_string(token_help_json()), expected);
}

}  // namespace
}  // namespace vm::formats::rename
