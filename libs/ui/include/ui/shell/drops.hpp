#pragma once
// Files dropped on the window, sorted into what each becomes: an opened library, a face model to
// install, presets to import, photos to import.

#include <base/utf8.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::shell {

struct SortedDrops {
    std::optional<std::string> library;     // the first library folder; later ones are ignored
    std::optional<std::string> face_model;  // the first ".onnx" file
    std::vector<std::string> presets;
    std::vector<std::string> photos;
};

// Whether the extension, lower-cased in the ASCII range, is one of the preset and profile extensions:
// xmp, zip, lmp, cube, vmpreset, mplumpack, lrtemplate.
bool is_preset_file(std::string_view path);

// `is_library(path)` tells library folders apart (the engine's test of the folder on disk). Empty
// paths are skipped.
template <typename IsLibrary>
SortedDrops sort_drops(const std::vector<std::string>& paths, IsLibrary&& is_library);

// The extension of the last path component without its point, empty when there is none.
std::string_view extension_of(std::string_view path);

template <typename IsLibrary>
SortedDrops sort_drops(const std::vector<std::string>& paths, IsLibrary&& is_library) {
    SortedDrops out;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        if (is_library(p)) {
            if (!out.library) out.library = p;
        } else if (base::eq_ignore_ascii_case(extension_of(p), "onnx")) {
            if (!out.face_model) out.face_model = p;
        } else if (is_preset_file(p)) {
            out.presets.push_back(p);
        } else {
            out.photos.push_back(p);
        }
    }
    return out;
}

}  // namespace vm::ui::shell
