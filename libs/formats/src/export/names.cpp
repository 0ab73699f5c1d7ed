/*
 * Works out names, folder levels, pixel sizes, sample depths and colour spaces for an export,
 * without touching the disk. `file_name_for` expands the naming template and makes the result
 * usable as one file name, while `subfolder_levels` does the like for a folder path. `output_size`
 * rounds what `Resize::scale` yields. The functions hold no state and can be called in any order.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <formats/export/names.hpp>
#include <formats/rename/template.hpp>
#include <limits>

namespace vm::formats::exports {

namespace {

constexpr std::uint64_t kSeqWidth = 3;

// A non-negative real rounded half away from zero into 1 … the largest 64-bit value.
std::uint64_t side(double v) {
    const double r = std::round(v);
    // Written as a negated test so that NaN gives 1 as well.
    if (!(r > 0.0)) return 1;
    // As a double, the largest 64-bit value rounds up to 2^64. Using `>=` keeps that value away
    // from the cast, where it would be out of range.
    if (r >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(r), 1);
}

// The catalog file name before its last ".", the whole name without one.
std::string_view before_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string file_name_for(const ExportOptions& options, const catalog::Photo& photo, std::uint64_t sequence) {
    const std::string_view tmpl =
        base::trim(options.naming).empty() ? std::string_view("{name}") : options.naming;
    // `sequence` counts from 1: the third photo with a start number of 10 gets 3 + 10 - 1 = 12. A
    // start number of 0 counts as 1.
    const std::uint64_t number = sequence + std::max<std::uint64_t>(options.start_number, 1) - 1;
    std::string name = rename::expand_tokens(tmpl, photo, number, kSeqWidth);
    // Runs after the tokens are expanded, because the text put in for them may hold separators
    // too. A template like "a/b" gives the name "a_b", not a folder.
    for (char& c : name)
        if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
    const auto fallback = [&] { return std::string(before_last_dot(photo.file_name)); };
    if (base::trim(name).empty()) name = fallback();
    // A leading dot (what is left of "../" once its slash is replaced) would make a hidden file.
    const auto unhidden = [](std::string& n) {
        if (!n.empty() && n.front() == '.') n.front() = '_';
    };
    if (options.format != ExportFormat::Original) {
        unhidden(name);
        return fmt::format("{}.{}", name, format_extension(options.format));
    }
    while (!name.empty() && name.back() == '.') name.pop_back();
    // A name made only of dots would name the folder itself: it falls back as a blank one does.
    if (base::trim(name).empty()) {
        name = fallback();
        while (!name.empty() && name.back() == '.') name.pop_back();
    }
    // An original keeps its own extension, letter case included. A name with no dot, or with
    // nothing after the last one, has none.
    const auto dot = photo.file_name.rfind('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(photo.file_name).substr(dot + 1);
    // Last resort, for a photo whose own name leaves nothing once its trailing dots are gone.
    if (name.empty()) name = "photo";
    unhidden(name);
    return extension.empty() ? name : fmt::format("{}.{}", name, extension);
}

// An unset depth counts as 0. PNG then gives 8 bits and goes deep from 16 up, AVIF from 10 up.
// TIFF defaults to 16 bits and leaves that only for exactly 8 or 32, so a TIFF asked for 10 bits
// gets 16.
RenderDepth render_depth(ExportFormat format, std::optional<std::uint8_t> bit_depth) {
    const std::uint8_t bits = bit_depth.value_or(0);
    switch (format) {
        case ExportFormat::Png:
            return bits >= 16 ? RenderDepth::U16 : RenderDepth::U8;
        case ExportFormat::Tiff:
            return bits == 8 ? RenderDepth::U8 : bits == 32 ? RenderDepth::F32 : RenderDepth::U16;
        case ExportFormat::Avif:
            return bits >= 10 ? RenderDepth::U16 : RenderDepth::U8;
        default:
            return RenderDepth::U8;
    }
}

OutputSpace render_space(ExportFormat format, OutputSpace requested) {
    return format == ExportFormat::Avif ? OutputSpace::Srgb : requested;
}

std::pair<std::uint64_t, std::uint64_t> output_size(const std::optional<Resize>& resize, double width,
                                                    double height) {
    const double s = resize ? Resize::scale(*resize, width, height) : 1.0;
    return {side(width * s), side(height * s)};
}

std::string sidecar_path(std::string_view path, std::string_view extension) {
    const std::string text = base::utf8_lossy(path);
    const auto slash = text.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = text.rfind('.');
    // The dot must come after the first character of the file name, so dots in folders and a
    // leading dot are not taken for an extension. With "xmp", "a.b/photo.jpg" gives
    // "a.b/photo.xmp", "a.b/photo" gives "a.b/photo.xmp" and "a/.photo" gives "a/.photo.xmp".
    if (dot != std::string::npos && dot > name_start)
        return fmt::format("{}.{}", text.substr(0, dot), extension);
    return fmt::format("{}.{}", text, extension);
}

// Splits at "/" and drops empty, "." and ".." levels, so the result cannot climb out of its base
// folder: "a//../.b/c" gives "a", "_b" and "c".
std::vector<std::string> subfolder_levels(std::string_view subfolder) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= subfolder.size()) {
        // With no further slash `find` returns npos, which the minimum turns into the end of the
        // text. `start` then becomes size + 1 and ends the loop.
        const auto end = std::min(subfolder.find('/', start), subfolder.size());
        const std::string_view level = subfolder.substr(start, end - start);
        if (!level.empty() && level != "." && level != "..") {
            // A level never makes a hidden folder: a leading dot becomes "_", as in file names.
            out.emplace_back(level);
            if (out.back().front() == '.') out.back().front() = '_';
        }
        start = end + 1;
    }
    return out;
}

}  // namespace vm::formats::exports
