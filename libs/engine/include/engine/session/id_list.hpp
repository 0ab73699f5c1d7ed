#pragma once
// Lists of photo ids read from command parameters: each photo at most once, at its first place, so
// that no repeat multiplies a command's work, and a list that is not one of photo ids is refused
// rather than read as no list.

#include <catalog/ids.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::json {
class Value;
}

namespace vm::engine {

// Removes the repeats of `ids`, keeping each id at its first place.
void drop_repeats(std::vector<catalog::PhotoId>& ids);

// Why the member `key` of `params` is not a list of photo ids (an array of whole numbers from 0 up),
// naming the first entry that is not one; nothing when it is one or when `params` has no such member.
std::optional<std::string> invalid_photo_ids(const json::Value& params, std::string_view key);

// Why the member `key` of `params` is not one photo id (a whole number from 0 up), quoting its value;
// nothing when it is one or when `params` has no such member.
std::optional<std::string> invalid_photo_id(const json::Value& params, std::string_view key);

// Why the member `key` of `params` is not a list of objects each holding a photo id under `member`,
// naming the first entry that is not one; nothing when it is one or when there is no such member.
std::optional<std::string> invalid_photo_members(const json::Value& params, std::string_view key,
                                                 std::string_view member);

// The readers of photo keys that the photo gate has checked (cmd::refused_photo_keys): nothing when the key
// is absent. A value the gate refuses is a fault of the caller that skipped the gate, never read as no
// value, so that it cannot stand for the selection.
std::optional<catalog::PhotoId> given_photo(const json::Value& params, std::string_view key);
// The list under `key` in order, repeats removed.
std::optional<std::vector<catalog::PhotoId>> given_photos(const json::Value& params, std::string_view key);

// The photo ids of the array `list` in order, repeats removed; entries that are not photo ids are left
// out (a list the command checked with invalid_photo_ids() has none).
std::vector<catalog::PhotoId> photo_ids(const json::Value& list);

}  // namespace vm::engine
