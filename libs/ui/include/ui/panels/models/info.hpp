#pragma once
// What the face and denoise model tabs, rows and dialogs share: typed reads of the engines' model JSON (a
// missing key or one of another type counts as absent), the size text, the sentence rule and the info of
// an offered download.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::panels::model_info {

// The member `key` of an object, or nullptr.
const json::Value* member(const json::Value& v, std::string_view key);
// The member when it is text.
std::optional<std::string> text(const json::Value& v, std::string_view key);
// The member when it is an unsigned integer.
std::optional<std::uint64_t> count(const json::Value& v, std::string_view key);
// True only when the member is the bool true.
bool yes(const json::Value& v, std::string_view key);
// The member when it is an object, else an empty object.
const json::Value& object(const json::Value& v, std::string_view key);
// The member when it is an array, else an empty array.
const json::Value& array(const json::Value& v, std::string_view key);

// The size text: empty without a size; "{n} MB" from 10 MB on, "{n.n} MB" from 1 MB, else "{n} KB"
// (at least 1); in the interface language when `translate` (French writes "Mo" and "Ko").
std::string size_text(std::optional<std::uint64_t> bytes, bool translate);
// Trimmed, the first character upper-cased, a full stop added unless it ends in ".", "!" or "?".
std::string sentence(std::string_view text);

// The info of a download offered by a model-list entry; `domain` "denoise" for the denoise variant.
json::Value download_info(const json::Value& entry, std::optional<std::string_view> domain);

}  // namespace vm::ui::panels::model_info
