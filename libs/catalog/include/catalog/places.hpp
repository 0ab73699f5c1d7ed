// Places: the disk, mounted volume or network share that holds a folder, read from the shape of the path
// alone (no file system access), and short labels for folders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {

struct Photo;

namespace folders {

// At most this many components of a placed path below its root are kept.
inline constexpr std::size_t kMaxPlacedDepth = 64;

struct Placed {
    std::string root;               // "/", "/Volumes/Card", "C:", "//nas/photos"
    std::string name;               // display name of the disk, volume or share
    std::vector<std::string> rest;  // components below the root, at most kMaxPlacedDepth

    friend bool operator==(const Placed&, const Placed&) = default;
};

// The place of a folder path; none for a relative path or a share without its share name.
std::optional<Placed> place(std::string_view path);

// The display name of a mount point's last component ("photos on nas" for
// "smb-share:server=nas,share=photos"); any other text unchanged.
std::string mount_name(std::string_view component);

// The last two components of the path joined with '/' ("Pictures/2024"); the path itself when it has none.
std::string folder_label(std::string_view path);

// Whether the path is exactly the root of a disk, volume or share.
bool is_disk_root(std::string_view path);

// Whether the path is exactly the root of the startup disk ("/").
bool is_startup_disk(std::string_view path);

// The folder key of the root that holds the photo's file; none for a demo scene, a path without a folder
// or a folder that cannot be placed.
std::optional<std::string> volume_of(const Photo& photo);

}  // namespace folders
}  // namespace vm::catalog
