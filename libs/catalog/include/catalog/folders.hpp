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

// The folder text of a file path: the text before its last '/' or '\' ("/" when that separator is the
// first character); none when the path has no separator.
std::optional<std::string_view> parent_text(std::string_view file_path);

// Whether the inner folder lies at or below the outer one, compared by folder keys. Every absolute path lies
// within "/"; "/ab" does not lie within "/a"; nothing lies within an empty path.
bool folder_within(std::string_view inner, std::string_view outer);

// folder_within on two texts that already are folder keys.
bool key_within(std::string_view inner_key, std::string_view outer_key);

// The components of the path below the root (as written, drive letter unchanged); empty when the path is the
// root itself, none when it does not lie at or below the root.
std::optional<std::vector<std::string>> folder_rest(std::string_view path, std::string_view root);

// Whether the file lies directly in the folder, or at any depth below it with `subfolders`. Raw byte
// comparison: no key is built, "." and ".." are not resolved, nothing is allocated.
bool in_folder(std::string_view file_path, std::string_view folder, bool subfolders);

// Whether the photo's file lies at or below the root folder key. Browsed-only (local) photos and demo
// scenes lie in no root; an empty root holds nothing.
bool photo_in_root(const Photo& photo, std::string_view root);

}  // namespace vm::catalog
