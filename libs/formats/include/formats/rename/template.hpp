#pragma once
// Name templates: text with tags in braces ("{name}", "{date:%Y}", "{seq:3}") replaced by values of
// one photo, the cleaning of a result into one legal file or folder name, folder templates (one
// folder level per "/"), the checks shown while a template is typed, and the help table of tags.
// Everything here is a pure function of its arguments.
//
//   rename::expand("{name}_{seq:4}", photo, 10)   // "IMG_0042_0010.CR3"

#include <catalog/model.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::rename {

// The widest padding "{seq:N}" gives.
inline constexpr std::uint64_t kMaxSeqWidth = 9;

// The stem and extension of a file name, split at its last "." unless that dot is the first
// character: "archive.tar.gz" gives ("archive.tar", "gz"), ".hidden" gives (".hidden", "").
std::pair<std::string_view, std::string_view> split_name(std::string_view name);

// The template with every known tag replaced; other text and unknown tags are copied as written.
// `pad` is the width of "{seq}" and "{n}" without an argument.
std::string expand_tokens(std::string_view tmpl, const catalog::Photo& photo, std::uint64_t seq,
                          std::uint64_t pad);
// A text made safe as one file or folder name (no separator, no control, no leading or trailing dot
// or blank); may be empty.
std::string sanitize(std::string_view text);
// The complete new file name: expanded, cleaned, never empty, with the original extension appended.
std::string expand(std::string_view tmpl, const catalog::Photo& photo, std::uint64_t seq);
// The folder names a folder template gives for one photo, outermost first; none is empty, "." or "..".
std::vector<std::string> expand_folder(std::string_view tmpl, const catalog::Photo& photo, std::uint64_t seq);
// The fixed photo the help table's examples are computed on.
catalog::Photo sample_photo();
// The template expanded on the sample photo (sequence 1, width 1).
std::string token_example(std::string_view tmpl);
// The tags of the template that are not recognised, braces included, each once, in order.
std::vector<std::string> unknown_tokens(std::string_view tmpl);
// Why a folder template cannot be used, or nothing.
std::optional<std::string> folder_template_error(std::string_view tmpl);
// The help table: {"dateDirectives", "notes", "sample", "tokens"}.
json::Value token_help_json();

}  // namespace vm::formats::rename
