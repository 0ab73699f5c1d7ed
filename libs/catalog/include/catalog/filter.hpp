// The library filter: which photos a view, a smart album, a filter preset or a query selects. A plain
// value of 25 members; every member at its default admits every photo that is neither deleted nor
// browsed-only. Texts are kept exactly as given: each test decides how it compares them.
//
// JSON: one object, keys in member order ("text", "rating", "ratingOp", "flag", "label", "only",
// "labels", "kind", "edited", "album", "deleted", "date", "libraryFolder", "keyword", "person",
// "camera", "lens", "dateFrom", "dateTo", "imported", "importedFrom", "merged", "folder",
// "subfolders", "ruleSet"); "only" and "labels" are left out when empty and "ruleSet" when absent,
// every other absent value is written as null, so the default filter has 22 keys. Readers take
// missing keys from the default, skip unknown keys, fail on a repeated key, and accept the array of
// the members in order. A value tree prints the keys sorted.
#pragma once

#include <array>
#include <catalog/ids.hpp>
#include <catalog/rules.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {

// How a photo's rating is compared with the filter's.
enum class RatingOp : std::uint8_t { AtLeast, Exactly, AtMost };
inline constexpr std::array<std::string_view, 3> kRatingOpWords{"atLeast", "exactly", "atMost"};
inline constexpr std::array<std::string_view, 3> kRatingOpNames{"AtLeast", "Exactly", "AtMost"};

constexpr std::string_view word(RatingOp op) {
    return kRatingOpWords[static_cast<std::size_t>(op)];
}
constexpr std::string_view debug_name(RatingOp op) {
    return kRatingOpNames[static_cast<std::size_t>(op)];
}

struct Photo;
class Catalog;

struct Filter {
    std::string text;         // white-space separated search words, all of which must match
    std::uint8_t rating = 0;  // 0: no rating test
    RatingOp rating_op = RatingOp::AtLeast;
    std::optional<Flag> flag;
    std::optional<ColorLabel> label;
    std::vector<PhotoId> only;       // when not empty, only these photos
    std::vector<ColorLabel> labels;  // when not empty, a photo labelled with one of these
    std::optional<MediaKind> kind;
    std::optional<bool> edited;
    std::optional<AlbumId> album;
    bool deleted = false;             // false: photos not deleted; true: only deleted photos
    std::optional<std::string> date;  // date text begins with
    std::optional<std::string> library_folder;
    std::optional<std::string> keyword;
    std::optional<std::string> person;
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    std::optional<std::string> imported;
    std::optional<std::string> imported_from;
    std::optional<std::string> merged;  // "hdr", "panorama", "hdrPanorama" or "any"
    std::optional<std::string> folder;  // a disk folder; the only way browsed-only photos show
    bool subfolders = false;
    std::optional<RuleSet> rule_set;

    // Whether the photo passes every test (catalog/match.hpp tells each test). The root folder of
    // `library_folder` is derived here; `matches_in` takes it from the caller, who derives it once.
    bool matches(const Photo& photo, const Catalog& catalog) const;
    bool matches_in(const Photo& photo, const Catalog& catalog, const std::optional<std::string>& root) const;
    // True when the rule set holds a relative-date rule.
    bool depends_on_now() const;
    // One line of English for the interface: "rating ≥ 4, flag pick, “heron”", or "all photos".
    std::string describe() const;
};

// All 25 members equal; lists element by element in order.
bool operator==(const Filter& a, const Filter& b);

// Filter { text: "", rating: 0, rating_op: AtLeast, flag: None, ... rule_set: None }. Different
// filters give different texts.
std::string debug_text(const Filter& f);

// ---- JSON ----

// Compact or indented, as the writer is set up.
void write(json::TokenWriter& w, const Filter& f);
void write(json::TokenWriter& w, RatingOp op);
std::string to_compact(const Filter& f);
// Two-space indented text, keys in member order (the form of filter presets).
std::string to_indented(const Filter& f);
json::Value to_value(const Filter& f);
json::Value to_value(RatingOp op);
// The text the writer prints of to_value(f) (keys sorted), written without building the tree.
void write_as_tree(json::TokenWriter& w, const Filter& f);

// Readers: JSON text (the lexer at the value; errors with line and column), buffered content and
// value trees (errors without position). A reader gives the whole filter or its first error.
json::Result<Filter> read_filter(json::Lexer& lx);
json::Result<Filter> read_filter(const json::Value& buffered);
json::Result<Filter> filter_from_value(const json::Value& tree);
json::Result<RatingOp> read_rating_op(json::Lexer& lx);
json::Result<RatingOp> rating_op_from_value(const json::Value& tree);

}  // namespace vm::catalog
