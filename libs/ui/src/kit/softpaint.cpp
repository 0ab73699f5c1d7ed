#include <algorithm>
#include <array>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <ui/kit/softpaint.hpp>

namespace vm::ui::kit::softpaint {
namespace {

constexpr float kByte = 255.0f;
constexpr double kHalf = 0.5;
// Vertex positions are snapped to this fraction of a pixel, as a graphics rasterizer's fixed-point
// positions are, so that an edge passing near a pixel centre decides that pixel alike.
constexpr double kSubpixel = 256.0;
constexpr std::size_t kChannels = 4;
constexpr std::string_view kPaintThread = "vm-paint";
// A flat translucent triangle whose bounding box within a band holds at least this many pixels blends
// through a table of every byte value's result (building it costs about as much as blending a few hundred
// pixels).
constexpr double kBlendTableArea = 4096.0;

using Rgba = std::array<float, 4>;

// Each byte value as a fraction of 255, the same float as dividing it: a lookup in place of a division for
// every channel of every texel read and every pixel blended.
const std::array<float, 256> kUnit = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i) / kByte;
    return t;
}();

struct PVert {
    Rgba colour{};
    double x = 0.0;
    double y = 0.0;
    float u = 0.0f;
    float v = 0.0f;
};

struct Prepared {
    std::vector<PVert> vertices;
    const std::vector<std::uint32_t>* indices = nullptr;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // end-exclusive pixels
    const CpuTexture* texture = nullptr;
};

// A triangle of a prepared mesh: the mesh's place and the place of the triangle's first index.
struct TriangleRef {
    std::uint32_t mesh = 0;
    std::uint32_t first = 0;
};

// A coordinate in whole pixels, kept within a range that any picture's edges lie well inside.
std::int64_t to_pixel(double v) {
    constexpr double kFar = 1e12;
    return static_cast<std::int64_t>(std::clamp(v, -kFar, kFar));
}

// An edge of a clip rectangle in whole pixels: rounded half away from zero, negative or not a number
// taken as 0, at most `limit`.
std::int64_t clip_edge(float points, float density, std::uint32_t limit) {
    const double px = std::round(static_cast<double>(points) * static_cast<double>(density));
    if (!(px > 0.0)) return 0;
    return static_cast<std::int64_t>(std::min(px, static_cast<double>(limit)));
}

[[gnu::always_inline]] inline std::int64_t texel_index(double v, std::uint32_t size) {
    if (!(v > 0.0)) return 0;
    return static_cast<std::int64_t>(std::min(v, static_cast<double>(size - 1)));
}

[[gnu::always_inline]] inline Rgba texel(const Image& im, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p =
        im.rgba.data() + (static_cast<std::size_t>(y) * im.width + static_cast<std::size_t>(x)) * 4;
    return {kUnit[p[0]], kUnit[p[1]], kUnit[p[2]], kUnit[p[3]]};
}

[[gnu::always_inline]] inline Rgba sample(const CpuTexture* t, Filter filter, float u, float v) {
    if (t == nullptr) return {1.0f, 1.0f, 1.0f, 1.0f};
    const Image& im = *t->image;
    if (im.width == 0 || im.height == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    const double w = im.width;
    const double h = im.height;
    if (filter == Filter::Nearest)
        return texel(im, texel_index(std::floor(u * w), im.width), texel_index(std::floor(v * h), im.height));
    const double x = u * w - kHalf;
    const double y = v * h - kHalf;
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const auto fx = static_cast<float>(x - fx0);
    const auto fy = static_cast<float>(y - fy0);
    const std::int64_t xa = texel_index(fx0, im.width), xb = texel_index(fx0 + 1.0, im.width);
    const std::int64_t ya = texel_index(fy0, im.height), yb = texel_index(fy0 + 1.0, im.height);
    const Rgba t00 = texel(im, xa, ya), t10 = texel(im, xb, ya), t01 = texel(im, xa, yb),
               t11 = texel(im, xb, yb);
    Rgba out{};
    for (std::size_t c = 0; c < kChannels; ++c) {
        const float top = t00[c] + (t10[c] - t00[c]) * fx;
        const float bottom = t01[c] + (t11[c] - t01[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
    return out;
}

[[gnu::always_inline]] inline void blend(std::uint8_t* dst, const Rgba& src) {
    const float keep = 1.0f - std::clamp(src[3], 0.0f, 1.0f);
    for (std::size_t c = 0; c < kChannels; ++c) {
        const float out = std::clamp(kUnit[dst[c]] * keep + src[c], 0.0f, 1.0f) * kByte + 0.5f;
        dst[c] = static_cast<std::uint8_t>(std::clamp(out, 0.0f, kByte));
    }
}

// An edge function stepped along a row; `owns` says whether a centre exactly on the edge is inside.
struct Edge {
    double dx = 0.0;
    double dy = 0.0;
    bool owns() const { return dx > 0.0 || (dx == 0.0 && dy < 0.0); }
};

bool inside(double e, const Edge& edge) {
    return e > 0.0 || (e == 0.0 && edge.owns());
}

void paint_triangle(const Prepared& m, PVert a, PVert b, PVert c, std::int64_t row0, std::int64_t row1,
                    std::uint8_t* band, std::int64_t band_row, std::uint32_t width) {
    double area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    if (area == 0.0 || !std::isfinite(area)) return;
    if (area < 0.0) {
        std::swap(b, c);
        area = -area;
    }
    const double min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
    const double min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
    const std::int64_t x_begin = std::max(to_pixel(std::ceil(min_x - kHalf)), m.x0);
    const std::int64_t x_end =
        std::max<std::int64_t>(std::min(to_pixel(std::floor(max_x - kHalf)) + 1, m.x1), 0);
    const std::int64_t y_begin = std::max(to_pixel(std::ceil(min_y - kHalf)), row0);
    const std::int64_t y_end =
        std::max<std::int64_t>(std::min(to_pixel(std::floor(max_y - kHalf)) + 1, row1), 0);
    if (x_begin >= x_end || y_begin >= y_end) return;

    const Edge ea{b.y - c.y, c.x - b.x};
    const Edge eb{c.y - a.y, a.x - c.x};
    const Edge ec{a.y - b.y, b.x - a.x};
    const double inv = 1.0 / area;

    const bool flat_colour = a.colour == b.colour && b.colour == c.colour;
    const bool flat_uv = a.u == b.u && b.u == c.u && a.v == b.v && b.v == c.v;
    Filter filter = Filter::Linear;
    if (m.texture != nullptr) {
        const CpuTexture& t = *m.texture;
        if (t.magnify == t.minify) {
            filter = t.magnify;
        } else {
            const double texels =
                static_cast<double>(t.image->height) * t.image->width *
                std::abs(static_cast<double>((c.v - a.v) * (b.u - a.u) - (c.u - a.u) * (b.v - a.v)));
            filter = area >= texels ? t.magnify : t.minify;
        }
    }
    std::optional<Rgba> flat_sample;
    if (flat_uv) flat_sample = sample(m.texture, filter, a.u, a.v);
    std::optional<Rgba> flat_source;
    if (flat_colour && flat_uv) {
        Rgba s{};
        for (std::size_t i = 0; i < kChannels; ++i) s[i] = a.colour[i] * (*flat_sample)[i];
        if (s == Rgba{}) return;
        flat_source = s;
    }

    // An opaque flat source replaces whatever is under it: its bytes are the same for every pixel.
    std::optional<std::array<std::uint8_t, kChannels>> opaque;
    if (flat_source && (*flat_source)[3] >= 1.0f) {
        std::array<std::uint8_t, kChannels> bytes{};
        blend(bytes.data(), *flat_source);
        opaque = bytes;
    }
    // Each row's pixels are stepped through with the three edge functions; what a covered pixel receives
    // is chosen once per triangle.
    const auto rows = [&](auto&& put) {
        for (std::int64_t y = y_begin; y < y_end; ++y) {
            const double py = static_cast<double>(y) + kHalf;
            const double px = static_cast<double>(x_begin) + kHalf;
            double fa = (px - b.x) * ea.dx + (py - b.y) * ea.dy;
            double fb = (px - c.x) * eb.dx + (py - c.y) * eb.dy;
            double fc = (px - a.x) * ec.dx + (py - a.y) * ec.dy;
            std::uint8_t* row = band + static_cast<std::size_t>(y - band_row) * width * kChannels;
            bool entered = false;
            for (std::int64_t x = x_begin; x < x_end; ++x, fa += ea.dx, fb += eb.dx, fc += ec.dx) {
                if (!inside(fa, ea) || !inside(fb, eb) || !inside(fc, ec)) {
                    // Each edge function only grows or only shrinks along the row (the same step is added
                    // each time, and rounding keeps the order), so its inside pixels are one run: past the
                    // first run of covered pixels none follows.
                    if (entered) break;
                    continue;
                }
                entered = true;
                put(row + static_cast<std::size_t>(x) * kChannels, fa, fb, fc);
            }
        }
    };
    if (opaque) {
        rows([&](std::uint8_t* dst, double, double, double) { std::memcpy(dst, opaque->data(), kChannels); });
        return;
    }
    if (flat_source) {
        // Where the triangle's box within this band holds many pixels, each channel's result is looked up by
        // the byte under it, worked out once for every byte value.
        const auto covered = static_cast<double>(x_end - x_begin) * static_cast<double>(y_end - y_begin);
        if (covered < kBlendTableArea) {
            rows([&](std::uint8_t* dst, double, double, double) { blend(dst, *flat_source); });
            return;
        }
        std::array<std::array<std::uint8_t, kChannels>, 256> table{};
        for (std::size_t d = 0; d < table.size(); ++d) {
            const auto byte = static_cast<std::uint8_t>(d);
            table[d] = {byte, byte, byte, byte};
            blend(table[d].data(), *flat_source);
        }
        rows([&](std::uint8_t* dst, double, double, double) {
            for (std::size_t i = 0; i < kChannels; ++i) dst[i] = table[dst[i]][i];
        });
        return;
    }
    rows([&](std::uint8_t* dst, double fa, double fb, double fc) {
        const auto wa = static_cast<float>(fa * inv), wb = static_cast<float>(fb * inv),
                   wc = static_cast<float>(fc * inv);
        Rgba colour = a.colour;
        if (!flat_colour)
            for (std::size_t i = 0; i < kChannels; ++i)
                colour[i] = wa * a.colour[i] + wb * b.colour[i] + wc * c.colour[i];
        const Rgba s = flat_sample ? *flat_sample
                                   : sample(m.texture, filter, wa * a.u + wb * b.u + wc * c.u,
                                            wa * a.v + wb * b.v + wc * c.v);
        Rgba src{};
        for (std::size_t i = 0; i < kChannels; ++i) src[i] = colour[i] * s[i];
        blend(dst, src);
    });
}

// The triangles that may cover rows of each band, in painting order: the rows a triangle can cover (within
// its mesh's clip) are worked out once, instead of every band of the picture looking at every triangle.
// A triangle with a coordinate that is not finite goes to every band of its mesh's rows (painting it
// draws nothing).
std::vector<std::vector<TriangleRef>> bin_triangles(const std::vector<Prepared>& meshes,
                                                    std::uint32_t bands) {
    std::vector<std::vector<TriangleRef>> bins(bands);
    for (std::size_t mi = 0; mi < meshes.size(); ++mi) {
        const Prepared& m = meshes[mi];
        const auto& idx = *m.indices;
        const std::size_t n = m.vertices.size();
        for (std::size_t i = 0; i + 3 <= idx.size(); i += 3) {
            if (idx[i] >= n || idx[i + 1] >= n || idx[i + 2] >= n) continue;
            const double ya = m.vertices[idx[i]].y, yb = m.vertices[idx[i + 1]].y,
                         yc = m.vertices[idx[i + 2]].y;
            const double low = std::min({ya, yb, yc}), high = std::max({ya, yb, yc});
            std::int64_t y0 = m.y0, y1 = m.y1;
            if (std::isfinite(low) && std::isfinite(high)) {
                y0 = std::max(y0, to_pixel(std::ceil(low - kHalf)));
                y1 = std::min(y1, to_pixel(std::floor(high - kHalf)) + 1);
            }
            if (y0 >= y1) continue;
            const auto last = std::min<std::int64_t>((y1 - 1) / kBandRows, bands - 1);
            for (std::int64_t b = y0 / kBandRows; b <= last; ++b)
                bins[static_cast<std::size_t>(b)].push_back(
                    {static_cast<std::uint32_t>(mi), static_cast<std::uint32_t>(i)});
        }
    }
    return bins;
}

void paint_band(const std::vector<Prepared>& meshes, std::span<const TriangleRef> triangles,
                std::uint8_t* band, std::int64_t band_row, std::int64_t band_rows, std::uint32_t width) {
    for (const TriangleRef& t : triangles) {
        const Prepared& m = meshes[t.mesh];
        const std::int64_t row0 = std::max(m.y0, band_row);
        const std::int64_t row1 = std::min(m.y1, band_row + band_rows);
        const auto& idx = *m.indices;
        paint_triangle(m, m.vertices[idx[t.first]], m.vertices[idx[t.first + 1]],
                       m.vertices[idx[t.first + 2]], row0, row1, band, band_row, width);
    }
}

std::vector<Prepared> prepare(std::span<const Mesh> meshes, const TextureSource& textures,
                              std::uint32_t width, std::uint32_t height, float density) {
    std::vector<Prepared> out;
    for (const Mesh& mesh : meshes) {
        if (mesh.indices.empty()) continue;
        Prepared p;
        p.x0 = clip_edge(mesh.clip_min_x, density, width);
        p.y0 = clip_edge(mesh.clip_min_y, density, height);
        p.x1 = clip_edge(mesh.clip_max_x, density, width);
        p.y1 = clip_edge(mesh.clip_max_y, density, height);
        if (p.x0 >= p.x1 || p.y0 >= p.y1) continue;
        p.vertices.reserve(mesh.vertices.size());
        for (const Vertex& v : mesh.vertices) {
            PVert pv;
            for (std::size_t c = 0; c < kChannels; ++c) pv.colour[c] = v.rgba[c] / kByte;
            pv.x =
                std::round(static_cast<double>(v.x) * static_cast<double>(density) * kSubpixel) / kSubpixel;
            pv.y =
                std::round(static_cast<double>(v.y) * static_cast<double>(density) * kSubpixel) / kSubpixel;
            pv.u = v.u;
            pv.v = v.v;
            p.vertices.push_back(pv);
        }
        p.indices = &mesh.indices;
        p.texture = mesh.texture != 0 ? textures.texture(mesh.texture) : nullptr;
        if (p.texture != nullptr && !p.texture->image) p.texture = nullptr;
        out.push_back(std::move(p));
    }
    return out;
}

std::mutex g_hook_mutex;
std::function<void(std::uint32_t)> g_before_band;  // guarded by g_hook_mutex

std::function<void(std::uint32_t)> before_band() {
    std::lock_guard lock(g_hook_mutex);
    return g_before_band;
}

}  // namespace

void detail::set_before_band(std::function<void(std::uint32_t first_row)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_before_band = std::move(hook);
}

void TextureStore::apply(TextureChanges changes) {
    for (std::uint64_t id : due_) table_.erase(id);
    due_.clear();
    for (auto& [id, delta] : changes.set) {
        if (!delta.image) continue;
        if (!delta.pos) {
            table_[id] = CpuTexture{std::move(delta.image), delta.magnify, delta.minify};
            continue;
        }
        const auto it = table_.find(id);
        if (it == table_.end() || !it->second.image) continue;
        // The image is made private to the store before it is written into.
        auto own = std::make_shared<Image>(*it->second.image);
        const Image& patch = *delta.image;
        const auto [px, py] = *delta.pos;
        for (std::uint32_t row = 0; row < patch.height && py + static_cast<std::uint64_t>(row) < own->height;
             ++row) {
            if (px >= own->width) break;
            const std::uint32_t cols = std::min(patch.width, own->width - px);
            std::memcpy(
                own->rgba.data() + ((static_cast<std::size_t>(py) + row) * own->width + px) * kChannels,
                patch.rgba.data() + static_cast<std::size_t>(row) * patch.width * kChannels,
                cols * kChannels);
        }
        it->second = CpuTexture{std::move(own), delta.magnify, delta.minify};
    }
    due_ = std::move(changes.free);
}

const CpuTexture* TextureStore::texture(std::uint64_t id) const {
    const auto it = table_.find(id);
    return it == table_.end() ? nullptr : &it->second;
}

const CpuTexture* Layered::texture(std::uint64_t id) const {
    const auto it = first_.find(id);
    return it != first_.end() ? &it->second : second_.texture(id);
}

std::uint32_t workers_for(std::uint32_t height, std::uint32_t cores) noexcept {
    const std::uint32_t bands = (height + kBandRows - 1) / kBandRows;
    const std::uint32_t n = std::min(std::max(cores, 1U), bands);
    return n <= 1 ? 1 : std::min(n, kMaxWorkers);
}

base::expected<Image, std::string> paint(std::span<const Mesh> meshes, const TextureSource& textures,
                                         std::uint32_t width, std::uint32_t height, float pixels_per_point,
                                         const std::uint8_t (&background)[4]) {
    if (!std::isfinite(pixels_per_point) || !(pixels_per_point > 0.0f) || width < 1 || width > kMaxEdge ||
        height < 1 || height > kMaxEdge || static_cast<std::uint64_t>(width) * height > kMaxPixels)
        return Image{};
    const std::vector<Prepared> prepared = prepare(meshes, textures, width, height, pixels_per_point);
    Image image{width, height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * kChannels)};
    const std::uint32_t bands = (height + kBandRows - 1) / kBandRows;
    const std::vector<std::vector<TriangleRef>> bins = bin_triangles(prepared, bands);
    const std::function<void(std::uint32_t)> hook = before_band();
    // Each band is filled with the background by the thread that paints it.
    const auto paint_bands = [&](std::uint32_t first, std::uint32_t step) {
        for (std::uint32_t band = first; band < bands; band += step) {
            if (hook) hook(band * kBandRows);
            const std::int64_t row = static_cast<std::int64_t>(band) * kBandRows;
            const std::int64_t rows = std::min<std::int64_t>(kBandRows, height - row);
            std::uint8_t* const pixels =
                image.rgba.data() + static_cast<std::size_t>(row) * width * kChannels;
            const std::size_t bytes = static_cast<std::size_t>(rows) * width * kChannels;
            for (std::size_t i = 0; i < bytes; i += kChannels) std::memcpy(pixels + i, background, kChannels);
            paint_band(prepared, bins[band], pixels, row, rows, width);
        }
    };
    const std::uint32_t workers = workers_for(height, base::usable_cores());
    std::mutex fault_mutex;
    std::optional<std::string> fault;  // the first fault's message, guarded by fault_mutex
    const auto guarded = [&](std::uint32_t first, std::uint32_t step) {
        auto r = base::catch_fault([&] { paint_bands(first, step); });
        if (!r) {
            base::log::record(base::log::Level::Error, "velmora_ui", "painting a picture failed: {}",
                              r.error());
            std::lock_guard lock(fault_mutex);
            if (!fault) fault = std::move(r.error());
        }
    };
    if (workers <= 1) {
        guarded(0, 1);
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::uint32_t w = 0; w < workers; ++w) {
            try {
                threads.push_back(base::spawn_guarded<std::jthread>(
                    kPaintThread, [&guarded, w, workers] { guarded(w, workers); }));
            } catch (const std::system_error&) {
                guarded(w, workers);  // a thread that cannot start: its bands are painted here
            }
        }
    }
    if (fault) return base::unexpected(std::move(*fault));
    return image;
}

}  // namespace vm::ui::kit::softpaint
