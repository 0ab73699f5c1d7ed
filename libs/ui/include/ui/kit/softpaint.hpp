#pragma once
// The software painter: clipped triangle meshes rasterised on the processor into an 8-bit RGBA
// image, for pictures of the interface without the GPU.
//
// Coverage is decided at pixel centres by edge functions; a centre exactly on an edge belongs to the
// triangle when the edge is a left or the top edge, so two triangles sharing an edge cover each pixel
// once. Colour and texture coordinate are interpolated linearly, textures sampled nearest or
// bilinear with clamped addresses, and colours blended source-over, premultiplied. The image is
// painted in bands of 32 rows dealt round-robin to at most 16 threads, each under the fault guard: a
// fault in a band is logged and is the painting's error.
//
// The toolkit's own textures live in a TextureStore fed with each frame's texture changes; Layered
// looks a texture up first in a table of outside textures, then in a store.

#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::ui::kit::softpaint {

inline constexpr std::uint32_t kBandRows = 32;
inline constexpr std::uint32_t kMaxWorkers = 16;
inline constexpr std::uint32_t kMaxEdge = 16384;
inline constexpr std::uint64_t kMaxPixels = 64'000'000;

// Premultiplied RGBA, 8 bits per channel, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class Filter : std::uint8_t { Nearest, Linear };

struct CpuTexture {
    std::shared_ptr<const Image> image;
    Filter magnify = Filter::Linear;
    Filter minify = Filter::Linear;
};

// A vertex in logical points; `rgba` premultiplied.
struct Vertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    std::uint8_t rgba[4] = {0, 0, 0, 0};
};

// One clipped mesh: triangles as index triples, a texture (0: none) and a clip rectangle in points.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    std::uint64_t texture = 0;
    float clip_min_x = 0.0f;
    float clip_min_y = 0.0f;
    float clip_max_x = 0.0f;
    float clip_max_y = 0.0f;
};

class TextureSource {
  public:
    virtual ~TextureSource() = default;
    virtual const CpuTexture* texture(std::uint64_t id) const = 0;
};

// One change of a texture: without a position the image replaces the texture; with one, its rows
// are copied into the existing texture at (x, y).
struct ImageDelta {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pos;
    std::shared_ptr<const Image> image;
    Filter magnify = Filter::Linear;
    Filter minify = Filter::Linear;
};

struct TextureChanges {
    std::vector<std::pair<std::uint64_t, ImageDelta>> set;  // in order
    std::vector<std::uint64_t> free;
};

// The textures one GUI context created by itself.
class TextureStore final : public TextureSource {
  public:
    // Drops the textures freed by the previous update, then applies `changes`; the textures freed now
    // stay until the next update, so the frame that freed them can still be painted.
    void apply(TextureChanges changes);
    const CpuTexture* texture(std::uint64_t id) const override;
    std::size_t size() const noexcept { return table_.size(); }

  private:
    std::unordered_map<std::uint64_t, CpuTexture> table_;
    std::vector<std::uint64_t> due_;
};

// The outside textures first, then the store.
class Layered final : public TextureSource {
  public:
    Layered(const std::unordered_map<std::uint64_t, CpuTexture>& first, const TextureSource& second)
        : first_(first), second_(second) {}
    const CpuTexture* texture(std::uint64_t id) const override;

  private:
    const std::unordered_map<std::uint64_t, CpuTexture>& first_;
    const TextureSource& second_;
};

// Paints `meshes` in order over `background` (premultiplied) into a `width` × `height` image at
// `pixels_per_point`. An image of 0 × 0 when the size or density is refused (an edge outside
// 1..16384, more than 64,000,000 pixels, a density not positive and finite); the fault's message
// when a band faulted.
base::expected<Image, std::string> paint(std::span<const Mesh> meshes, const TextureSource& textures,
                                         std::uint32_t width, std::uint32_t height, float pixels_per_point,
                                         const std::uint8_t (&background)[4]);

// The number of threads `paint` uses for `height` rows when `cores` processors are available (`paint`
// gives the processors the calling thread may run on, `base::usable_cores`).
std::uint32_t workers_for(std::uint32_t height, std::uint32_t cores) noexcept;

namespace detail {
// Test seam: runs before each band is painted, on the thread that paints it, with the band's first
// row (a throw there stands for a fault in the band). An empty function removes it.
void set_before_band(std::function<void(std::uint32_t first_row)> hook);
}  // namespace detail

}  // namespace vm::ui::kit::softpaint
