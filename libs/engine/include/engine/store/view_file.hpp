#pragma once
// The view file "view.json": source, browsed folder, library folder, sort and selection.

#include <catalog/sort.hpp>
#include <engine/view.hpp>
#include <json/error.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine {

inline constexpr std::string_view kViewFileName = "view.json";

struct ViewFile {
    LibrarySource source;
    std::optional<Browse> browse;
    std::optional<std::string> library_folder;  // "library_folder"
    catalog::Sort sort;
    Selection selection;
};

// Indented text, keys in the order above.
std::string to_text(const ViewFile& file);
json::Result<ViewFile> view_from_text(std::string_view text);

}  // namespace vm::engine
