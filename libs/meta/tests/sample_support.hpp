// Test helpers: the shared samples folder, running peer tools without a shell, and reading
// `exiftool -args -n -G1` output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vm::meta::testing {

// The samples folder, or nothing when it is absent.
std::optional<std::filesystem::path> samples_dir();
std::vector<std::uint8_t> read_file(const std::filesystem::path& p);

// Runs a program found on PATH with the arguments (no shell); its standard output, or nothing when
// it could not be started or exited with a status other than 0 or 1.
std::optional<std::string> run(const std::vector<std::string>& argv);
bool tool_present(const std::string& name, const std::string& version_flag);

// A private temporary folder removed again on destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// Tags per file ("Group:Tag" -> value), keyed by the file's path as given to exiftool.
using ToolTags = std::multimap<std::string, std::string>;
std::map<std::string, ToolTags> exiftool_tags(const std::vector<std::filesystem::path>& files);

}  // namespace vm::meta::testing
