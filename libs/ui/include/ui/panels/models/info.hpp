#pragma once
// What the face and denoise model panels share: typed reads of the engines' model JSON (a missing key
// or one of another type counts as absent), the size text, the sentence rule, and the body of the model
// dialog drawn for either kind from its table of texts.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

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

// The texts and choices in which the two dialogs differ.
struct Variant {
    std::string_view id;     // "faceModel" or "denoiseModel"
    bool translate = false;  // its texts and size units in the interface language, else English
    std::string_view already_installed;
    std::string_view default_reason;
    std::string licence_line;
    std::string download_sentence;  // only read for a download
    std::string trained_on;         // "Trained on: {}" filled in; empty without provenance
};

// The body of the model dialog for `info`, the accept box bound to `accepted`.
void body(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted,
          const Variant& variant);

// The info of a download offered by a model-list entry; `domain` "denoise" for the denoise variant.
json::Value download_info(const json::Value& entry, std::optional<std::string_view> domain);

}  // namespace vm::ui::panels::model_info
