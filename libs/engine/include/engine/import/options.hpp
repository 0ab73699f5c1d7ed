#pragma once
// The choices of one import run, the destination subfolders, the importable file extensions, the
// dialog's batch size and the expansion of source paths into files.

#include <catalog/model.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::import {

enum class ImportMode : std::uint8_t { Add, Copy, Move };
enum class OnDeleted : std::uint8_t { Skip, Restore, Fresh };

// The subfolders of the destination that copies and moves go into.
struct Organize {
    enum class Kind : std::uint8_t { Date, Month, Flat, Template };
    Kind kind = Kind::Date;
    std::string folder_template;  // only for Template

    // "date"/"day"/"byDay", "month"/"byMonth", "flat"/"none"/"intoOneFolder" (letter case matters), or
    // a template: any other text with "/", "\" or "{", trimmed. None for anything else.
    static std::optional<Organize> parse(std::string_view text);
    // The folder names for a photo, outermost first, by its capture date or else its import time.
    std::vector<std::string> folders(const catalog::Photo& photo) const;

    friend bool operator==(const Organize&, const Organize&) = default;
};

struct ImportOptions {
    ImportMode mode = ImportMode::Add;
    Organize organize;
    std::optional<std::string> destination;  // blank counts as none
    std::optional<std::string> rename;
    std::uint64_t rename_start = 1;  // 0 is read as 1
    std::optional<std::string> metadata_preset;
    bool dng = false;
    bool local = false;
    std::optional<develop::Preset> preset;
    std::vector<std::string> keywords;
    OnDeleted on_deleted = OnDeleted::Skip;
};

// The limits every expansion of source paths uses.
inline constexpr std::uint64_t kDepthLimit = 32;
// The folder of an on-disk library that copies and moves go to when no destination is given.
inline constexpr std::string_view kOriginals = "Originals";
inline constexpr std::uint64_t kEntryLimit = 1'000'000;

// The importable file extensions (the image formats' and the camera raw ones), lower-case, without the dot.
std::span<const std::string_view> supported_extensions();
// The file name's extension, lower-cased, is one of the importable ones.
bool is_supported(const std::filesystem::path& path);
// The file name's extension, lower-cased, is one of the camera raw formats'.
bool is_raw_extension(const std::filesystem::path& path);
// The dialog's batch size for a machine with `cores` processor cores (none when unknown).
std::uint64_t batch_size(std::optional<std::uint64_t> cores);
// As above, for the processors the calling thread may run on (a process under taskset counts those).
std::uint64_t batch_size();

struct Expanded {
    std::vector<std::filesystem::path> files;  // byte paths, in walk order, each once
    bool truncated = false;
};

// Folders are walked (supported files only, `skip` never entered); other paths are kept as given.
// Repeated paths keep their first place.
Expanded expand_within(const std::vector<std::filesystem::path>& paths,
                       const std::optional<std::filesystem::path>& skip, std::uint64_t depth_limit,
                       std::uint64_t entry_limit);

}  // namespace vm::engine::import
