/*
 * Encodes RGBA pixels as PNG and writes bytes to disk, reporting failures as text instead of
 * throwing its own errors.
 */
#include <fmt/format.h>

#include <catalog/safe_file.hpp>
#include <codecs/encode.hpp>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <ui/shell/output.hpp>

namespace vm::ui::shell::output {

namespace {
constexpr std::uint8_t kRgba = 4;
}

base::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
    // The image only views the caller's pixels, with four channels each, so a 2 by 2 image takes
    // 16 bytes.
    const codecs::EncodeImage image{rgba, width, height, kRgba};
    auto png = codecs::encode_png(image, {});
    if (!png) return base::unexpected(png.error().text());
    return std::move(*png);
}

base::expected<void, std::string> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path target(path);
    const std::filesystem::path parent = target.parent_path();
    // A bare file name such as "a.png" has no parent and skips this step. Directories that already
    // exist are not an error.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return base::unexpected(fmt::format("{}: {}", parent.string(), ec.message()));
    }
    // A view with an explicit length, so zero bytes in the data do not cut it short.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto r = catalog::safe_file::write_atomic_nosync(target, text); !r)
        return base::unexpected(fmt::format("{}: {}", path, r.error().message));
    return {};
}

}  // namespace vm::ui::shell::output
