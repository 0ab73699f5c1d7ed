/*
 * Checks and reads photo ids in command parameters. The `invalid_` functions return a message for
 * the first entry of the wrong kind and nothing when the key is absent or well formed; the
 * `given_` functions then read the same keys and raise a fault if a wrong kind still gets through.
 * `photo_ids` is the lenient reader underneath, which skips what is not an id and drops repeats.
 */
#include "engine/session/id_list.hpp"

#include <fmt/format.h>

#include <base/fault.hpp>
#include <json/value.hpp>
#include <unordered_set>

namespace vm::engine {

namespace {

// The longest piece of a refused entry quoted back in the message.
constexpr std::size_t kQuotedMax = 40;
// The bits that mark a byte inside a UTF-8 character, and their value there.
constexpr unsigned kContinuationMask = 0xC0u;
constexpr unsigned kContinuation = 0x80u;

std::string quoted(const json::Value& v) {
    std::string text = json::to_string(v);
    // Past this test the text has at least 41 bytes, so index 40 can be read. If bytes 39 and 40
    // form one character, the cut steps back from 40 to 39 and drops it whole.
    if (text.size() <= kQuotedMax) return text;
    // Cut at the start of a character, not inside one.
    std::size_t end = kQuotedMax;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & kContinuationMask) == kContinuation) --end;
    text.resize(end);
    return text + "…";
}

}  // namespace

// Compacts in place and keeps the first of each id in order: 5, 3, 5, 7 becomes 5, 3, 7. `kept`
// never passes the entry being read, so no unread id is overwritten.
void drop_repeats(std::vector<catalog::PhotoId>& ids) {
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(ids.size());
    std::size_t kept = 0;
    for (const catalog::PhotoId id : ids)
        if (seen.insert(id.value).second) ids[kept++] = id;
    ids.resize(kept);
}

std::optional<std::string> invalid_photo_ids(const json::Value& params, std::string_view key) {
    const json::Value* list = params.is_object() ? params.find(key) : nullptr;
    // An absent key is no error, and parameters that are not an object count as having none.
    if (list == nullptr) return std::nullopt;
    if (!list->is_array())
        return fmt::format("`{}` must be an array of photo ids, not {}", key, quoted(*list));
    const json::Array& entries = list->as_array();
    // The index in the message counts from 0: for a text in second place it names `[1]`.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind() != json::Kind::U64)
            return fmt::format("`{}[{}]` must be a photo id, not {}", key, i, quoted(entries[i]));
    return std::nullopt;
}

std::optional<std::string> invalid_photo_id(const json::Value& params, std::string_view key) {
    const json::Value* id = params.is_object() ? params.find(key) : nullptr;
    if (id == nullptr || id->kind() == json::Kind::U64) return std::nullopt;
    return fmt::format("`{}` must be a photo id, not {}", key, quoted(*id));
}

std::optional<std::string> invalid_photo_members(const json::Value& params, std::string_view key,
                                                 std::string_view member) {
    const json::Value* list = params.is_object() ? params.find(key) : nullptr;
    if (list == nullptr) return std::nullopt;
    if (!list->is_array()) return fmt::format("`{}` must be an array, not {}", key, quoted(*list));
    const json::Array& entries = list->as_array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry that is not an object and one without the member get the same message.
        const json::Value* id = entries[i].is_object() ? entries[i].find(member) : nullptr;
        if (id == nullptr) return fmt::format("`{}[{}]` must hold a photo id under `{}`", key, i, member);
        if (id->kind() != json::Kind::U64)
            return fmt::format("`{}[{}].{}` must be a photo id, not {}", key, i, member, quoted(*id));
    }
    return std::nullopt;
}

std::optional<catalog::PhotoId> given_photo(const json::Value& params, std::string_view key) {
    const json::Value* id = params.is_object() ? params.find(key) : nullptr;
    if (id == nullptr) return std::nullopt;
    // A wrong kind here means the caller skipped the check, so it is a fault and not an answer to
    // the user.
    if (id->kind() != json::Kind::U64)
        base::fault(fmt::format("photo key read without the photo gate: `{}` is {}", key, quoted(*id)));
    return catalog::PhotoId{id->as_u64()};
}

std::optional<std::vector<catalog::PhotoId>> given_photos(const json::Value& params, std::string_view key) {
    // Nothing means the key was not given, while an empty array gives an empty list; callers can
    // tell the two apart. The dereference at the end relies on this test.
    if (!params.is_object() || params.find(key) == nullptr) return std::nullopt;
    if (auto why = invalid_photo_ids(params, key))
        base::fault(fmt::format("photo key read without the photo gate: {}", *why));
    return photo_ids(*params.find(key));
}

std::vector<catalog::PhotoId> photo_ids(const json::Value& list) {
    std::vector<catalog::PhotoId> out;
    if (!list.is_array()) return out;
    out.reserve(list.as_array().size());
    // Entries of another kind are passed over without a word, so a caller that must refuse them
    // checks first.
    for (const json::Value& e : list.as_array())
        if (e.kind() == json::Kind::U64) out.push_back(catalog::PhotoId{e.as_u64()});
    drop_repeats(out);
    return out;
}

}  // namespace vm::engine
