// The free-text search words, the merge-result kind and the person test.
#include <gtest/gtest.h>

#include <base/utf8.hpp>
#include <catalog/query.hpp>
#include <catalog/search.hpp>
#include <string>
#include <vector>

#include "allocation_count.hpp"
#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::Edit;

struct WordCase {
    const char* word;
    Edit edit;
    bool passes;
};

TEST(CatalogSearch, SearchWords) {
    const Edit canon = [](Photo& p) { p.meta.camera = "Canon EOS R5"; };
    const Edit rated = [](Photo& p) { p.rating = 4; };
    const Edit rated3 = [](Photo& p) { p.rating = 3; };
    const Edit iso800 = [](Photo& p) { p.meta.iso = 800; };
    const Edit f4 = [](Photo& p) { p.meta.aperture = 4.0F; };
    const Edit f28 = [](Photo& p) { p.meta.aperture = 2.8F; };
    const Edit birds = [](Photo& p) { p.meta.keywords = {"Animals|Birds"}; };
    const Edit copy = [](Photo& p) { p.copy_of = PhotoId{1}; };
    const Edit red = [](Photo& p) { p.label = ColorLabel::Red; };
    const Edit raw = [](Photo& p) { p.kind = MediaKind::Raw; };
    const Edit ana = [](Photo& p) { p.meta.regions = {testing::face("ANA")}; };
    const Edit spaced_ana = [](Photo& p) { p.meta.regions = {testing::face(" Ana")}; };
    const Edit pet_ana = [](Photo& p) {
        p.meta.regions = {Region{geom::Rect{}, RegionKind::pet(), "Ana", std::nullopt}};
    };
    const Edit picked = [](Photo& p) { p.flag = Flag::Pick; };
    const Edit captured = [](Photo& p) { p.captured = "2023-07-04T10:00:00"; };
    const Edit greek = [](Photo& p) { p.meta.title = "ΟΔΥΣΣΕΥΣ"; };
    const std::vector<WordCase> cases = {
        {"canon", canon, true},
        {"CANON", canon, true},
        {"eos r5", canon, true},  // a word is taken whole; only the filter text is split
        {"sunset", {}, false},
        {"img_7", {}, true},     // file name
        {"birds", birds, true},  // only in a keyword
        {"birds", {}, false},
        {"jpg", {}, true},          // format
        {"οδυσσευς", greek, true},  // full Unicode lower case, final sigma included
        {":x", canon, false},
        {"averylongkey:x", canon, false},
        {"12:30", canon, false},
        {"unknown:canon", canon, false},
        {"camera:canon", canon, true},
        {"camera:nikon", canon, false},
        {"stars:>3", rated, true},
        {"stars:>3", rated3, false},
        {"stars:>=3", rated, false},  // "=3" is no number
        {"stars:", rated, false},
        {"rating:<1", {}, true},
        {"stars:4", rated, true},
        {"stars:=4", rated, true},
        {"iso:800", iso800, true},
        {"iso:800", {}, false},
        {"iso:>100", iso800, true},
        {"f:4", f4, true},
        {"aperture:2.8", f28, false},  // the 32-bit 2.8 is 2.7999999523..., not within 1e-9
        {"f:>2.79", f28, true},
        {"kw:animals", birds, true},
        {"keyword:Animals|Birds", birds, true},
        {"kw:anim", birds, false},
        {"who:ana", ana, true},
        {"person:ana", spaced_ana, false},
        {"who:ana", pet_ana, false},
        {"flag:pick", picked, true},
        {"flag:picked", picked, true},
        {"flag:none", {}, true},
        {"flag:maybe", {}, false},
        {"label:RED", red, true},
        {"color:red", {}, false},
        {"kind:raw", raw, true},
        {"type:image", {}, true},
        {"name:", {}, true},
        {"file:img_", {}, true},
        {"date:2023-07", captured, true},
        {"date:2024-01", {}, true},  // no capture time: the import time
        {"date:2024-01", captured, false},
        {"copy:yes", copy, true},
        {"copy:yes", {}, false},
        {"copy:no", {}, true},
        {"copy:", {}, true},
        {"copy:no", copy, false},
        {"virtual:true", copy, true},
        {"EDITED:YES", {}, false},
        {"edited:no", {}, true},
        {"lens:", {}, true},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(query::token_matches(testing::photo(7, c.edit), c.word), c.passes);
    }
}

TEST(CatalogSearch, EditedWordFollowsTheEditState) {
    Photo p = testing::photo(1);
    DevelopSettings s;
    s.light.exposure = 1.0;
    p.develop = make_settings(s);
    ASSERT_TRUE(p.is_edited());
    EXPECT_TRUE(query::token_matches(p, "EDITED:YES"));
    EXPECT_TRUE(query::token_matches(p, "edited:true"));
    EXPECT_FALSE(query::token_matches(p, "edited:no"));
}

TEST(CatalogSearch, MergedKind) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"IMG_0042-HDR.dng", "hdr"},
        {"IMG_0042-HDR-2.dng", "hdr"},
        {"IMG_0042-hdr 3.tif", "hdr"},
        {"Trip-Pano.dng", "panorama"},
        {"Trip-HDR-Pano-1.dng", "hdrPanorama"},
        {"-hdr-pano", "hdrPanorama"},
        {"Panorama.jpg", ""},
        {"A.dng", ""},
        {"-hdr.dng", "hdr"},
        {"hdr.dng", ""},
        {"123.jpg", ""},
        {".hdr", ""},
        {"x-hdr", "hdr"},  // no extension: the whole name is the stem
        {"", ""},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(query::merged_kind(name).value_or(""), kind);
    }
}

TEST(CatalogSearch, PersonTest) {
    const std::vector<Region> regions = {
        testing::face("ANA"), testing::face(" Bo"),
        Region{geom::Rect{}, RegionKind::pet(), "Rex", std::nullopt},
        Region{geom::Rect{}, RegionKind::face(), std::nullopt, std::nullopt}};
    EXPECT_TRUE(query::has_person(regions, "  Ana "));
    EXPECT_TRUE(query::has_person(regions, "ana"));
    EXPECT_FALSE(query::has_person(regions, "Bo"));   // the region's name is not trimmed
    EXPECT_FALSE(query::has_person(regions, "rex"));  // not a face
    EXPECT_FALSE(query::has_person(regions, ""));
}

// The lower-cased tests give what lower-casing the text by the full mapping gives, on texts whose
// characters lower-case to ASCII letters ("\u0130", the Kelvin sign), other non-ASCII texts and
// ill-formed bytes, and on texts with such characters beside an ASCII match.
TEST(CatalogSearch, LowerCasedTestsAgreeWithTheFullMapping) {
    const std::vector<std::string> texts{"",
                                         "\u00C9v\u00E9nements|Mariage",
                                         "\u0130stanbul|Old Town",
                                         "\u212Aelvin",
                                         "Kelvin|Scale",
                                         "Stra\u00DFe",
                                         "\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3",
                                         "abc\xFF\xFE"
                                         "DEF|x",
                                         "MARIAGE\xC4",
                                         "Caf\u00E9 K",
                                         "\u0130zmir Harbour \u212A",
                                         "harbour\u0130",
                                         "\u212A",
                                         "Strasse",
                                         "KELVIN\xC4\xB0\xE2\x84"};
    const std::vector<std::string> words{"mariage",  "\u00E9v\u00E9nements",
                                         "istanbul", "i\u0307stanbul",
                                         "i",        "kelvin",
                                         "k",        "def",
                                         "cdef",     "stra\u00DFe",
                                         "e",        "x",
                                         "k|scale",  "\u00E9v\u00E9nements|mariage",
                                         "harbour",  "r i\u0307",
                                         "kk",       "vin",
                                         "\u00DF",   "harbour i\u0307zmir"};
    for (const std::string& text : texts) {
        const std::string lowered = base::to_lower(text);
        for (const std::string& word : words) {
            SCOPED_TRACE(text + " / " + word);
            EXPECT_EQ(query::contains_lowered(text, word), lowered.find(word) != std::string::npos);
            EXPECT_EQ(query::equals_lowered(text, word), lowered == word);
            EXPECT_EQ(query::keyword_under(text, word),
                      lowered == word || (lowered.starts_with(word) && lowered[word.size()] == '|'));
        }
    }
}

TEST(CatalogSearch, AnAsciiWordFindsNonAsciiTextsWithoutAnAllocationPerPhoto) {
    constexpr std::uint64_t kPhotos = 20'000;
    Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) {
                         p.meta.title = "F\u00EAte de famille";
                         p.meta.keywords = {"\u00C9v\u00E9nements|Mariage", "\u00C9t\u00E9"};
                         if (i % 2 == 0) p.meta.regions = {testing::face("Chlo\u00E9")};
                     }));
    // A few allocations per worker thread and for the lists themselves, none per photo.
    constexpr std::uint64_t kAllowed = kPhotos / 20;
    struct Case {
        const char* text;
        std::size_t found;
    };
    for (const auto& [text, found] : {Case{"mariage", kPhotos}, Case{"famille", kPhotos},
                                      Case{"kw:evenements", 0}, Case{"who:chloe", 0}}) {
        SCOPED_TRACE(text);
        Filter f;
        f.text = text;
        const std::uint64_t before = test_support::allocations();
        const std::vector<PhotoId> ids = query_photos(c, f, Sort{});
        EXPECT_LT(test_support::allocations() - before, kAllowed);
        EXPECT_EQ(ids.size(), found);
    }
}

}  // namespace
}  // namespace vm::catalog
