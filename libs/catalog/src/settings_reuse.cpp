/*
 * Reads a settings object by walking its members in step with those of the object read before,
 * matched by position. A member with unchanged bytes is copied through a table of per-field
 * functions, and the lexer jumps over it; any other goes through the record table's own reader.
 * Both paths mark the field as seen and note where the member ends, so duplicates and missing
 * fields are caught however members were read. On an error, the settings and the member list stay
 * partly filled.
 */
#include "settings_reuse.hpp"

#include <array>
#include <bitset>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <type_traits>
#include <utility>

namespace vm::catalog::detail {
namespace {

using json::fail;

constexpr const json::RecordTable& kTable = json::record_table<DevelopSettings>;
constexpr std::size_t kFields = json::schema_of<DevelopSettings>.size;

// Copies the member of one record field from one settings record to another.
using CopyMember = void (*)(DevelopSettings& to, const DevelopSettings& from);

// One instance per field gives each a plain function pointer, so a field index known only at run
// time can select the typed copy.
template <std::size_t I>
void copy_member(DevelopSettings& to, const DevelopSettings& from) {
    constexpr auto member = std::remove_cvref_t<decltype(json::detail::field_at<I>(
        json::schema_of<DevelopSettings>.fields))>::member;
    to.*member = from.*member;
}

template <std::size_t... I>
constexpr std::array<CopyMember, sizeof...(I)> member_copies(std::index_sequence<I...>) {
    return {&copy_member<I>...};
}

constexpr std::array<CopyMember, kFields> kCopyMember = member_copies(std::make_index_sequence<kFields>{});

bool space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

}  // namespace

json::Status read_settings_object(json::Lexer& lx, DevelopSettings& out, const ReadSettings* before,
                                  std::vector<ReadSettings::Member>& members) {
    const std::string_view text = lx.text();
    const std::size_t start = lx.value_start();
    const int depth = lx.remaining_depth();
    if (auto st = lx.enter_object(); !st) return st;
    kTable.reset(&out);
    const bool reuse = before != nullptr && before->settings && before->depth <= depth;
    std::bitset<kFields> seen;
    std::size_t next = 0;  // written text holds the fields in declaration order: try that one first
    std::string_view key;
    for (std::size_t k = 0;; ++k) {
        const std::size_t at = lx.offset();
        if (reuse && k < before->members.size()) {
            const ReadSettings::Member& m = before->members[k];
            // Each member's bytes start where the one before ended, so they include the comma; 1
            // skips the opening brace. In {"a":1,"b":2} the ends are 6 and 12, and the second
            // member is the six bytes ,"b":2 from 6.
            const std::size_t from = k == 0 ? 1 : before->members[k - 1].end;
            const std::string_view bytes = before->text.substr(from, m.end - from);
            const std::size_t after = at + bytes.size();
            // The byte after the match must end the value: an old "a":1 is also a prefix of
            // "a":12, where the 2 that follows rejects it. Testing after against the size first
            // keeps both index reads in range.
            const bool same = after < text.size() && !space(text[at]) &&
                              (text[after] == ',' || text[after] == '}') &&
                              text.compare(at, bytes.size(), bytes) == 0;
            const bool fresh = m.field < 0 || !seen.test(static_cast<std::size_t>(m.field));
            if (same && fresh) {
                if (m.field >= 0) {
                    const auto i = static_cast<std::size_t>(m.field);
                    seen.set(i);
                    next = i + 1;
                    kCopyMember[i](out, *before->settings);
                }
                lx.skip_object_read_before(bytes.size());
                members.push_back({after - start, m.field});
                continue;
            }
        }
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        std::size_t i = next;
        if (i >= kFields || kTable.fields[i].key != key) {
            // A key out of declaration order is looked up by name; an unknown one is skipped but
            // still noted, which keeps member positions aligned for the next object.
            const int idx = json::detail::find_field(kTable, key);
            if (idx < 0) {
                if (auto st = lx.skip_value(); !st) return st;
                members.push_back({lx.offset() - start, -1});
                continue;
            }
            i = static_cast<std::size_t>(idx);
        }
        if (seen.test(i)) return fail(lx.error_after_key(json::duplicate_field(key)));
        seen.set(i);
        next = i + 1;
        const json::FieldDesc& f = kTable.fields[i];
        if (auto st = f.ops->read_text(lx, f.at(&out)); !st) return st;
        members.push_back({lx.offset() - start, static_cast<int>(i)});
    }
    if (seen.all()) return {};
    for (std::size_t i = 0; i < kFields; ++i)
        if (kTable.fields[i].required_in_object && !seen.test(i))
            return fail(lx.error_before_close(json::missing_field(kTable.fields[i].key)));
    return {};
}

}  // namespace vm::catalog::detail
