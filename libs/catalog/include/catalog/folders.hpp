// Folder keys: the canonical text of a folder path, by which folders are compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {

struct Photo;

struct SplitPath {
    std::string prefix;                   // empty, a drive ("c:") or a network share ("//server/share")
    std::vector<std::string> components;  // folder names after the prefix
    bool absolute = false;
};

// Splits path text; '\' and '/' are both separators, "." and ".." are resolved.
SplitPath split_path(std::string_view path, bool lower_drive);

// The canonical key of a folder path ("/", "/Users/ana", "c:/Photos", "//nas/photos/2024", "photos/2025").
std::string folder_key(std::string_view path);

// The folder key of the folder that holds the photo's file; none for a demo scene or a key without '/'.
std::optional<std::string> folder_of(const Photo& photo);

}  // namespace vm::catalog
