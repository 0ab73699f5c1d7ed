// How a photo is tested against smart-album rules. A pure function of the rules, the photo, the
// catalog and the current time: nothing changes and nothing fails; an unknown field, an unknown
// operator or a value of the wrong form makes a rule fail (or pass, for the negative operators where
// the rule says so).
//
// Relative-date rules ("inLast", "notInLast") read the current time: the text pinned on this thread
// with rules::set_now, else the system clock (UTC). Pin it before a query so that every photo is
// tested against the same instant.
#pragma once

#include <catalog/json.hpp>
#include <catalog/rules.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {

struct Photo;
class Catalog;

namespace rules {

// The text test: the photo text is trimmed and lower-cased, the value text is used as it is.
bool text_op(std::string_view op, std::string_view photo_text, std::string_view value_text);
// A value read as a number: a JSON number, or a text such as "f/2.8", " 50 mm", "1e3", "inf".
std::optional<double> number(const json::Value& v);
// The value text of a rule value: "" for null, a text trimmed and lower-cased, anything else its
// compact JSON lower-cased.
std::string value_text(const json::Value& v);
// The date test of one operator; `date` is the photo's date text (none or empty: missing).
bool date_op(std::string_view op, std::optional<std::string_view> date, const json::Value& value);

// This thread's pinned current time ("YYYY-MM-DDTHH:MM:SS"), or none.
std::optional<std::string> now();
// Pins (or with none, unpins) this thread's current time.
void set_now(std::optional<std::string> text);

// A rule set made ready to test many photos of one catalog: value texts, numbers, word lists,
// album memberships and the relative-date limits are worked out once. The rule set and the catalog
// must outlive it.
class PreparedRules {
  public:
    PreparedRules(const RuleSet& set, const Catalog& catalog);
    // The same with the albums held apart from the catalog (a hand-off's, whose catalog holds none).
    PreparedRules(const RuleSet& set, const Catalog& catalog, const AlbumMap& albums);
    ~PreparedRules();
    PreparedRules(PreparedRules&&) noexcept;
    PreparedRules& operator=(PreparedRules&&) noexcept;

    bool matches(const Photo& photo) const;

    struct Node;

  private:
    std::unique_ptr<Node> root_;
    const Catalog* catalog_;
};

}  // namespace rules
}  // namespace vm::catalog
