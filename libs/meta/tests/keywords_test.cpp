// Keyword paths into dc:subject and lr:hierarchicalSubject and back, and other applications' path lists
// in a merged sidecar.
#include <gtest/gtest.h>

#include <meta/keywords.hpp>
#include <meta/xmp.hpp>
#include <meta/xmp_merge.hpp>
#include <meta/xmp_write.hpp>
#include <string>
#include <vector>

namespace vm::meta {
namespace {

using Texts = std::vector<std::string>;

// What a photo's keywords give in the two lists, and what reading that packet back gives.
TEST(Keywords, PathsGoOutAsLevelsAndPathsAndComeBackWhole) {
    struct Case {
        Texts keywords;
        Texts subject;
        Texts hierarchical;
    };
    const std::vector<Case> cases{
        // Flat keywords only: dc:subject alone, as before.
        {{"boats", "sea"}, {"boats", "sea"}, {}},
        // A path gives its levels, top first; every keyword then has its path (a flat one is its own).
        {{"Places|Europe|Zürich", "sea"},
         {"Places", "Europe", "Zürich", "sea"},
         {"Places|Europe|Zürich", "sea"}},
        // Shared ancestors and a flat keyword that is a level are written once; levels are trimmed and
        // empty ones dropped, and a keyword with no level is left out.
        {{"People|Marie Curie", " People | Pierre Curie ", "People", "|", "a||b"},
         {"People", "Marie Curie", "Pierre Curie", "a", "b"},
         {"People|Marie Curie", "People|Pierre Curie", "People", "a|b"}},
    };
    for (const auto& c : cases) {
        Metadata md;
        put_keywords(md, c.keywords);
        EXPECT_EQ(md.keywords, c.subject);
        EXPECT_EQ(md.hierarchical_keywords, c.hierarchical);
        for (const auto& s : md.keywords) EXPECT_EQ(s.find('|'), std::string::npos) << s;

        auto parsed = parse_xmp(write_xmp(md, std::nullopt));
        ASSERT_TRUE(parsed);
        Texts expected;
        for (const auto& k : c.keywords)
            if (auto p = keyword_path_with(k, '|'); !p.empty()) expected.push_back(p);
        EXPECT_EQ(keyword_paths(parsed->metadata), expected);
    }
    // An existing sidecar's lr:hierarchicalSubject is kept up even for flat keywords.
    Metadata flat;
    put_keywords(flat, Texts{"boats"}, true);
    EXPECT_EQ(flat.hierarchical_keywords, Texts{"boats"});
}

// Files of other writers: Lightroom lists every level in dc:subject and the paths in
// lr:hierarchicalSubject; a flat keyword found only in dc:subject is kept beside the paths.
TEST(Keywords, ReadingOtherWritersLists) {
    Metadata lightroom;
    lightroom.keywords = {"DLM_Dalaman", "Dalyan", "Europe", "Geographic", "Turkey"};
    lightroom.hierarchical_keywords = {"Geographic|Europe", "Geographic|Europe|Turkey",
                                       "Geographic|Europe|Turkey|DLM_Dalaman|Dalyan"};
    EXPECT_EQ(keyword_paths(lightroom), lightroom.hierarchical_keywords);
    Metadata mixed;
    mixed.keywords = {"Marie Curie", "sunset", "Marie Curie"};
    mixed.hierarchical_keywords = {"People|Marie Curie"};
    EXPECT_EQ(keyword_paths(mixed), (Texts{"People|Marie Curie", "sunset"}));
    Metadata plain;
    plain.keywords = {"a", "b|c"};
    EXPECT_EQ(keyword_paths(plain), plain.keywords);
    EXPECT_EQ(keyword_path_with(" Places | Europe |Zürich", '/'), "Places/Europe/Zürich");
}

// A packet carrying another application's list merged into that application's sidecar replaces the
// list there, and the sidecar's other properties stay.
TEST(Keywords, ForeignListsAreWrittenAndOwnedInAMerge) {
    const std::string existing =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" "
        "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:mediapro=\"http://ns.iview-multimedia.com/mediapro/1.0/\">"
        "<digiKam:TagsList><rdf:Seq><rdf:li>test</rdf:li></rdf:Seq></digiKam:TagsList>"
        "<lr:hierarchicalSubject><rdf:Bag><rdf:li>test</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
        "<dc:subject><rdf:Bag><rdf:li>test</rdf:li></rdf:Bag></dc:subject>"
        "<mediapro:CatalogSets><rdf:Bag><rdf:li>test</rdf:li></rdf:Bag></mediapro:CatalogSets>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const Texts keywords{"test", "Places|Europe|Zürich"};
    Metadata md;
    put_keywords(md, keywords, true);
    const auto& tags = kForeignKeywordPathLists[0];
    ForeignList list{tags.prefix, tags.uri, tags.local, tags.ordered, {}};
    for (const auto& k : keywords) list.items.push_back(keyword_path_with(k, tags.separator));
    const std::string fresh = write_xmp_vm(md, {}, std::span<const ForeignList>(&list, 1));

    auto merged = merge_xmp(existing, fresh, sidecar_owned_props());
    ASSERT_TRUE(merged) << merged.error().message();
    auto parsed = parse_xmp(*merged);
    ASSERT_TRUE(parsed) << *merged;
    EXPECT_EQ(parsed->props.at("digiKam:TagsList"), (Texts{"test", "Places/Europe/Zürich"}));
    EXPECT_EQ(parsed->props.at("lr:hierarchicalSubject"), (Texts{"test", "Places|Europe|Zürich"}));
    EXPECT_EQ(parsed->props.at("dc:subject"), (Texts{"test", "Places", "Europe", "Zürich"}));
    EXPECT_EQ(parsed->props.at("mediapro:CatalogSets"), Texts{"test"});
    // Merged again with the same packet, nothing changes.
    EXPECT_EQ(merge_xmp(*merged, fresh, sidecar_owned_props()).value(), *merged);

    // Without keywords the lists go with dc:subject, and no namespace is declared for an empty list.
    list.items.clear();
    const std::string none = write_xmp_vm(Metadata{}, {}, std::span<const ForeignList>(&list, 1));
    EXPECT_EQ(none.find("digiKam"), std::string::npos);
    auto emptied = parse_xmp(merge_xmp(existing, none, sidecar_owned_props()).value());
    ASSERT_TRUE(emptied);
    for (const char* gone : {"digiKam:TagsList", "lr:hierarchicalSubject", "dc:subject"})
        EXPECT_FALSE(emptied->props.contains(gone)) << gone;
    EXPECT_TRUE(emptied->props.contains("mediapro:CatalogSets"));
}

}  // namespace
}  // namespace vm::meta
