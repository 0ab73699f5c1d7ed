/*
 * Decides which files an import takes up, how many belong in a batch, and into which folders
 * photos are sorted. One extension table, joined at compile time from the image and raw lists,
 * answers both is_supported and supported_extensions. expand_within turns the given paths into one
 * list without repeats; is_supported filters what a folder walk finds, but not files named
 * directly. Organize::parse chooses a folder layout from text, and Organize::folders applies it to
 * one photo.
 */
#include <algorithm>
#include <array>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <engine/import/options.hpp>
#include <engine/presets/walk.hpp>
#include <formats/rename/template.hpp>
#include <meta/raw_extensions.hpp>
#include <set>

#include "messages.hpp"

namespace vm::engine::import {
namespace {

// The order counts: the last kLastImages entries are placed behind the raw ones in kExtensions, so
// an extension added here goes before "heif".
constexpr std::array<std::string_view, 14> kImageExtensions = {
    "jpg", "jpeg", "png", "tif", "tiff", "webp", "psd", "jxl", "gif", "bmp", "heic", "avif", "heif", "hif"};
// The HEIF decoder's other two extensions ("heif", and "hif" of Canon's cameras) come last.
constexpr std::size_t kLastImages = 2;
constexpr std::size_t kExtensionCount = kImageExtensions.size() + meta::raw_extensions::kRawExtensions.size();

// The image extensions but the last two, the raw ones, then those two.
constexpr std::array<std::string_view, kExtensionCount> kExtensions = [] {
    // Filled exactly: 14 - 2 = 12 image entries, the raw ones, then the last 2. As this runs at
    // compile time, writing past the end would not compile.
    std::array<std::string_view, kExtensionCount> all{};
    std::size_t at = 0;
    for (std::size_t i = 0; i + kLastImages < kImageExtensions.size(); ++i) all[at++] = kImageExtensions[i];
    for (const auto& e : meta::raw_extensions::kRawExtensions) all[at++] = e.text;
    for (std::size_t i = kImageExtensions.size() - kLastImages; i < kImageExtensions.size(); ++i) {
        all[at++] = kImageExtensions[i];
    }
    return all;
}();

constexpr std::uint64_t kMinBatch = 8;
constexpr std::uint64_t kCoreCap = 8;
// Prefix lengths of a date written as "2024-05-17": 10 bytes for the day, 7 for "2024-05", 4 for
// "2024".
constexpr std::size_t kDayBytes = 10;
constexpr std::size_t kMonthBytes = 7;
constexpr std::size_t kYearBytes = 4;
constexpr std::string_view kUndated = "undated";

struct Word {
    std::string_view text;
    Organize::Kind kind;
};
constexpr std::array<Word, 8> kWords = {{{"date", Organize::Kind::Date},
                                         {"day", Organize::Kind::Date},
                                         {"byDay", Organize::Kind::Date},
                                         {"month", Organize::Kind::Month},
                                         {"byMonth", Organize::Kind::Month},
                                         {"flat", Organize::Kind::Flat},
                                         {"none", Organize::Kind::Flat},
                                         {"intoOneFolder", Organize::Kind::Flat}}};

// True for a byte of the form 10xxxxxx, which in UTF-8 continues a character and never starts one.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

// The fixed words match exactly, so "month" is known and "Month" is not. Other text counts as a
// folder template when it holds a slash, a backslash or an opening brace; the template itself is
// not checked here.
std::optional<Organize> Organize::parse(std::string_view text) {
    for (const auto& word : kWords)
        if (word.text == text) return Organize{word.kind, {}};
    if (text.find_first_of("/\\{") != std::string_view::npos)
        return Organize{Kind::Template, std::string(base::trim(text))};
    return std::nullopt;
}

// Folder names from the outermost in; none for Flat. For "2024-05-17T10:00:00", Date gives "2024"
// and "2024-05-17", Month gives "2024" and "2024-05". Without a usable date both names are
// "undated".
std::vector<std::string> Organize::folders(const catalog::Photo& photo) const {
    if (kind == Kind::Flat) return {};
    if (kind == Kind::Template) return formats::rename::expand_folder(folder_template, photo, 1);
    const std::string& date = photo.captured ? *photo.captured : photo.imported;
    std::string day(kUndated);
    // A longer text is cut only where a character ends: a continuation byte after the tenth would
    // leave half a character in the folder name.
    if (date.size() >= kDayBytes && (date.size() == kDayBytes || !is_continuation(date[kDayBytes])))
        day = date.substr(0, kDayBytes);
    const bool undated = day == kUndated;
    const std::string year = undated ? day : day.substr(0, kYearBytes);
    if (kind == Kind::Date) return {year, day};
    return {year, undated ? day : day.substr(0, kMonthBytes)};
}

std::span<const std::string_view> supported_extensions() {
    return kExtensions;
}

namespace {

// The extension of a file name, lower-cased; empty for a name without one.
std::string extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".jpg" has none, while "a.JPG" gives
    // "jpg".
    if (dot == std::string::npos || dot == 0) return {};
    return base::to_ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

bool is_supported(const std::filesystem::path& path) {
    const std::string ext = extension_of(path);
    return !ext.empty() && std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool is_raw_extension(const std::filesystem::path& path) {
    const std::string ext = extension_of(path);
    return std::ranges::any_of(meta::raw_extensions::kRawExtensions,
                               [&](const meta::raw_extensions::RawExtension& e) { return e.text == ext; });
}

// Twice the cores, counting at most 8 of them, and never below 8: 3 cores give 8, 6 give 12, 32
// give 16. An unknown or zero count gives 8.
std::uint64_t batch_size(std::optional<std::uint64_t> cores) {
    if (!cores || *cores == 0) return kMinBatch;
    return std::max(kMinBatch, 2 * std::min(*cores, kCoreCap));
}

std::uint64_t batch_size() {
    return batch_size(std::optional<std::uint64_t>(base::usable_cores()));
}

Expanded expand_within(const std::vector<std::filesystem::path>& paths,
                       const std::optional<std::filesystem::path>& skip, std::uint64_t depth_limit,
                       std::uint64_t entry_limit) {
    Expanded out;
    std::set<std::filesystem::path> seen;
    auto add = [&](const std::filesystem::path& file) {
        if (seen.insert(file).second) out.files.push_back(file);
    };
    for (const auto& path : paths) {
        if (skip && normal(path) == normal(*skip)) continue;
        std::error_code ec;
        // A path that is missing or can't be examined is no directory either, and is added as it
        // stands.
        if (!std::filesystem::is_directory(path, ec)) {
            add(path);
            continue;
        }
        auto walked = walk::files_in(path, skip, depth_limit, entry_limit,
                                     [](const auto& p) { return is_supported(p); });
        for (const auto& file : walked.files) add(file);
        // The files found before the limit are kept and the remaining paths are still walked; the
        // flag stays set for the whole result.
        if (walked.truncated) {
            out.truncated = true;
            base::log::record(
                base::log::Level::Warn, kLogTarget,
                "import: stopped looking in {} after {} entries (limits: {} entries, {} folder levels)",
                base::utf8_lossy(path.native()), walked.entries, entry_limit, depth_limit);
        }
    }
    return out;
}

}  // namespace vm::engine::import
