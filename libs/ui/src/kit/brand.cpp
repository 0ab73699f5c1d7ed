/*
 * Draws the brand mark from its embedded PNG. The first paint_mark decodes the picture, makes its
 * texture and keeps both the id and the pixels in the toolkit's memory; later calls draw with the
 * kept id. add_cpu_texture hands the same pixels, under the same id, to a software painter's
 * table.
 */
#include <imgui.h>

#include <memory>
#include <ui/kit/brand.hpp>
#include <ui/kit/embedded.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/png_read.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit::brand {
namespace {

constexpr std::string_view kName = "brand-mark";
constexpr std::uint64_t kKey = memory_key(kName);
constexpr unsigned kMax = 255;
constexpr unsigned kRound = 127;

struct MarkTexture {
    std::uint64_t id = 0;
    std::shared_ptr<const kit::softpaint::Image> image;
};

}  // namespace

std::span<const unsigned char> mark_png() {
    return kit::embedded::brand_mark();
}

kit::softpaint::Image decode_mark(std::span<const unsigned char> png) {
    auto image = read_png_rgba(png);
    // Data that cannot be read become one transparent pixel, so callers get an image in either
    // case.
    if (!image) return kit::softpaint::Image{1, 1, {0, 0, 0, 0}};
    // Colours are multiplied by alpha and rounded to nearest: 200 at alpha 128 gives (25600 + 127)
    // / 255 = 100.
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        const unsigned a = image->rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            image->rgba[i + c] = static_cast<std::uint8_t>((image->rgba[i + c] * a + kRound) / kMax);
    }
    return std::move(*image);
}

void paint_mark(TextureLayer& layer, ImDrawList& painter, const Rect& rect) {
    Memory& memory = kit::toolkit::memory();
    const MarkTexture* stored = memory.find<MarkTexture>(kKey);
    if (stored == nullptr) {
        auto image = std::make_shared<const kit::softpaint::Image>(decode_mark(mark_png()));
        memory.insert(kKey, MarkTexture{layer.create(kName, *image), image});
        stored = memory.find<MarkTexture>(kKey);
    }
    painter.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(stored->id)),
                     ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y), ImVec2(0, 0),
                     ImVec2(1, 1), IM_COL32_WHITE);
}

void add_cpu_texture(std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& textures) {
    // Adds nothing until paint_mark has run once, as only that stores the mark.
    if (const MarkTexture* stored = kit::toolkit::memory().find<MarkTexture>(kKey))
        textures.emplace(stored->id, kit::softpaint::CpuTexture{stored->image});
}

}  // namespace vm::ui::kit::brand
