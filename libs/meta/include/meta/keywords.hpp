// Keyword paths ("Places|Europe|Zürich": Zürich below Europe below Places) and the XMP lists that carry
// them: dc:subject holds flat keywords only, lr:hierarchicalSubject holds paths joined by '|', and
// digiKam's TagsList holds paths joined by '/'.
#pragma once

#include <array>
#include <meta/metadata.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::meta {

inline constexpr char kKeywordLevelSeparator = '|';

// Another application's list of keyword paths, kept in step with the photo's keywords where an
// existing sidecar carries it.
struct KeywordPathList {
    std::string_view prefix;  // the namespace prefix the list is written with
    std::string_view uri;
    std::string_view local;  // the property's local name
    char separator;          // between the levels of one path
    bool ordered;            // rdf:Seq when true, else rdf:Bag
};

inline constexpr std::array<KeywordPathList, 1> kForeignKeywordPathLists{{
    {"digiKam", "http://www.digikam.org/ns/1.0/", "TagsList", '/', true},
}};

// The levels of a keyword path, top first, each trimmed of white space; empty levels are dropped.
std::vector<std::string> keyword_levels(std::string_view path);

// Whether any keyword has more than one level.
bool has_keyword_path(std::span<const std::string> keywords);

// The record's two keyword lists for a photo's keywords. `keywords` (dc:subject) gets every level of
// every keyword once, in the order met, top level first: a path gives its ancestors and its leaf, as
// Lightroom writes them, and no item holds the separator. `hierarchical_keywords`
// (lr:hierarchicalSubject) gets every keyword as its levels joined by '|' when one of them is a path or
// `paths_wanted` is set (an existing sidecar has that list); otherwise it stays empty.
void put_keywords(Metadata& md, std::span<const std::string> keywords, bool paths_wanted = false);

// A photo's keywords from a record: the paths of `hierarchical_keywords`, then every `keywords` item
// that is none of their levels and not already taken; `keywords` alone when the record has no paths.
std::vector<std::string> keyword_paths(const Metadata& md);

// A path's levels joined by another separator (digiKam's '/').
std::string keyword_path_with(std::string_view path, char separator);

}  // namespace vm::meta
