/*
 * Makes a copy of a JSON value whose size is held down by a budget. journal_params starts the
 * budget and the recursive walk passes it on by reference, so text and nodes anywhere in the tree
 * draw on the same allowance, and what comes late in the value is cut first.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <engine/store/journal_entry.hpp>

namespace vm::engine {
namespace {

// What a value costs the budget besides its text: about the memory of one tree node.
constexpr std::size_t kNodeCost = 16;

void spend(std::size_t& budget, std::size_t n) {
    // Stops at zero, as an unsigned budget of 10 less 16 would wrap to a huge one.
    budget -= std::min(budget, n);
}

std::string shortened_text(const std::string& s, std::size_t& budget) {
    const std::size_t keep = std::min({s.size(), kJournalTextMax, budget});
    spend(budget, keep);
    if (keep == s.size()) return s;
    // The cut moves back to a character boundary: with keep at 5 inside a two-byte character that
    // starts at 4, four bytes stay.
    std::string out = s.substr(0, base::floor_char_boundary(s, keep));
    out += kJournalEllipsis;
    return out;
}

json::Value shortened(const json::Value& v, std::size_t& budget) {
    spend(budget, kNodeCost);
    switch (v.kind()) {
        case json::Kind::String:
            return shortened_text(v.as_string(), budget);
        case json::Kind::Array: {
            json::Array out;
            for (const auto& e : v.as_array()) {
                // One marker stands for all the remaining elements, and the walk of this array
                // ends.
                if (budget == 0) {
                    out.emplace_back(kJournalEllipsis);
                    break;
                }
                out.push_back(shortened(e, budget));
            }
            return out;
        }
        case json::Kind::Object: {
            json::Value out = json::Value::object();
            for (const auto& [key, e] : v.as_object()) {
                if (budget == 0) {
                    out.set(std::string(kJournalEllipsis), kJournalEllipsis);
                    break;
                }
                // Shortened in a statement of its own because key and value both spend the budget,
                // and the order of evaluating call arguments isn't fixed.
                std::string k = shortened_text(key, budget);
                out.set(std::move(k), shortened(e, budget));
            }
            return out;
        }
        default:
            return v;
    }
}

}  // namespace

json::Value journal_params(const json::Value& params) {
    std::size_t budget = kJournalParamsBudget;
    return shortened(params, budget);
}

}  // namespace vm::engine
