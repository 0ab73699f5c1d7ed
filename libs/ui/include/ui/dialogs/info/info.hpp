#pragma once
// The System Info and All Metadata dialogs: a table of facts with a copy button, and every field of the
// active photo's file grouped, with a filter.

#include <json/value.hpp>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>
#include <utility>
#include <vector>

namespace vm::ui::dialogs::info {

struct SystemInfo {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

struct AllMetadata {
    std::string name;
    std::string filter;
    json::Value data;
    static constexpr float kWidth = 620.0f;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const AllMetadata&, const AllMetadata&) = default;
};

}  // namespace vm::ui::dialogs::info

namespace vm::ui::dialogs::info {

using InfoRows = std::vector<std::pair<std::string, std::string>>;

// The rows as text: "{label}: {value}" and a line feed for each row, labels in English.
std::string system_info_text(const InfoRows& rows);

struct MetadataGroup {
    std::string name;
    InfoRows rows;  // field name, value
    friend bool operator==(const MetadataGroup&, const MetadataGroup&) = default;
};

// The groups of "photo.allMetadata" data whose fields match the filter (trimmed, any letter case, in the
// name or the value): the EXIF groups in the order they first appear, then "XMP".
std::vector<MetadataGroup> metadata_groups(const json::Value& data, std::string_view filter);

void system_info_body(const dialogs::info::SystemInfo& dialog, const kit::Tokens& tokens);
void all_metadata_body(dialogs::info::AllMetadata& dialog, const kit::Tokens& tokens);

// The row that opens All Metadata, as this folder registers it with the command table.
shell::commands::Area all_metadata_area();

}  // namespace vm::ui::dialogs::info
