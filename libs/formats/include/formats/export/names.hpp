#pragma once
// Output names and render parameters of one exported photo: the file name from the naming
// template, the pixel size, the render depth and space by format, companion-file paths and the
// folder levels of a subfolder.

#include <catalog/model.hpp>
#include <cstdint>
#include <formats/export/options.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::formats::exports {

// The output file name of `photo`, `sequence` counted from 1 within the batch.
std::string file_name_for(const ExportOptions& options, const catalog::Photo& photo, std::uint64_t sequence);

// The sample depth a rendered format is developed at.
enum class RenderDepth : std::uint8_t { U8 = 8, U16 = 16, F32 = 32 };
RenderDepth render_depth(ExportFormat format, std::optional<std::uint8_t> bit_depth);
// The space a rendered format is developed in: the options' space, sRGB for AVIF.
OutputSpace render_space(ExportFormat format, OutputSpace requested);

// The output size of a developed picture of width × height (real numbers, from the develop
// settings): rounded half away from zero, at least one pixel on each side.
std::pair<std::uint64_t, std::uint64_t> output_size(const std::optional<Resize>& resize, double width,
                                                    double height);

// `path` with the extension of its file name replaced by `extension` (a name without one gets
// "." and `extension`); ill-formed UTF-8 becomes U+FFFD.
std::string sidecar_path(std::string_view path, std::string_view extension);

// The folder levels of a subfolder below the destination: empty, "." and ".." levels dropped, so
// the result never leaves the destination, and a leading dot of a level made "_" (no hidden folder).
std::vector<std::string> subfolder_levels(std::string_view subfolder);

}  // namespace vm::formats::exports
