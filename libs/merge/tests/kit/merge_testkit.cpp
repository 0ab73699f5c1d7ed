/*
 * Makes merge inputs whose true motion and exposure are known: a decoded photo serves as the
 * world, and frames are sampled from it through a homography or as pinhole views of a textured
 * sphere. Both renderers map output pixels back into the texture and average a small grid of
 * samples, so no output pixel is left unfilled. A bracket blurs the texture once, then renders the
 * unclipped radiance and the clipped frames from that same scene. Frames can be written as sRGB
 * files with matching exposure data.
 */
#include <algorithm>
#include <cmath>
#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <fstream>
#include <iterator>
#include <merge_testkit.hpp>
#include <meta/exif_write.hpp>
#include <meta/xmp_write.hpp>
#include <numbers>
#include <raster/blur.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>
#include <vector>

namespace vm::merge::testkit {

using geom::Homography;
using geom::Point;
using raster::RgbF;

namespace {
// Samples per axis: 4 puts them at 0.125, 0.375, 0.625 and 0.875 of a pixel, 16 in all.
constexpr int kSupersample = 4;
constexpr int kViewSupersample = 2;
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kLensBlur = 1.0;  // output pixels
constexpr double kBaseShutter = 60.0;
constexpr double kAperture = 8.0;
constexpr std::uint32_t kIso = 100;
constexpr std::uint8_t kJpegQuality = 95;
}  // namespace

std::optional<raster::Image<RgbF>> texture(const std::filesystem::path& samples, const std::string& relative,
                                           std::uint64_t max_edge) {
    std::ifstream f(samples / relative, std::ios::binary);
    if (!f) return std::nullopt;
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    auto decoded = codecs::decode(bytes, codecs::DecodeOptions{});
    if (!decoded) return std::nullopt;
    return raster::resample::fit(codecs::Decoded::to_working(*decoded), max_edge, max_edge,
                                 raster::resample::ResampleFilter::Lanczos3);
}

raster::Image<RgbF> render(const raster::Image<RgbF>& texture, double texture_scale,
                           const Homography& world_of, std::uint64_t width, std::uint64_t height,
                           float gain) {
    raster::Image<RgbF> out(width, height);
    constexpr float kWeight = 1.0f / static_cast<float>(kSupersample * kSupersample);
    raster::par_rows(out.pixels.span(), width, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            RgbF sum{};
            for (int j = 0; j < kSupersample; ++j)
                for (int i = 0; i < kSupersample; ++i) {
                    // The half steps centre the grid in the pixel, whose area runs from x to x +
                    // 1; the centre of pixel 0 is at 0.5, not 0.
                    const Point q{static_cast<double>(x) + (i + 0.5) / kSupersample,
                                  static_cast<double>(y) + (j + 0.5) / kSupersample};
                    const Point w = world_of.apply(q);
                    sum = sum + texture.sample_bilinear(static_cast<float>(w.x * texture_scale),
                                                        static_cast<float>(w.y * texture_scale));
                }
            row[x] = sum * (kWeight * gain);
        }
    });
    return out;
}

linalg::Mat3 view_rotation(double yaw, double pitch, double roll) {
    // Yaw is negated so that a positive angle looks toward +x: the view direction in the world is
    // the third row of the matrix, (−sy, 0, cy) for yaw alone, which at 90 degrees is (1, 0, 0).
    const double cy = std::cos(-yaw * kDegree), sy = std::sin(-yaw * kDegree);
    const double cp = std::cos(pitch * kDegree), sp = std::sin(pitch * kDegree);
    const double cr = std::cos(roll * kDegree), sr = std::sin(roll * kDegree);
    const linalg::Mat3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
    const linalg::Mat3 rx{{{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}}};
    const linalg::Mat3 rz{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}};
    const auto mul = [](const linalg::Mat3& a, const linalg::Mat3& b) {
        linalg::Mat3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
        return r;
    };
    // The rightmost factor acts first: yaw, then pitch, then roll. Roll leaves the third row, the
    // view direction, unchanged.
    return mul(rz, mul(rx, ry));
}

RgbF sphere_colour(const raster::Image<RgbF>& texture, double texture_scale, const linalg::Vec3& d) {
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Direction (0, 0, 1) has longitude and latitude 0 and lands on the texture's centre. The
    // clamp keeps rounding from pushing the ratio past ±1, where asin gives NaN.
    const double lon = std::atan2(d[0], d[2]), lat = std::asin(std::clamp(d[1] / r, -1.0, 1.0));
    const double w = static_cast<double>(texture.width);
    // fmod keeps the sign of its first argument, hence the shift for negatives: width 1000, scale
    // 400 and longitude −2 give 500 − 800 = −300, which becomes 700. Longitudes −π and π meet
    // without a seam when 2π · texture_scale is a whole multiple of the width.
    double x = std::fmod(w / 2.0 + lon * texture_scale, w);
    if (x < 0.0) x += w;
    const double y = static_cast<double>(texture.height) / 2.0 + lat * texture_scale;
    return texture.sample_bilinear(static_cast<float>(x), static_cast<float>(y));
}

raster::Image<RgbF> pinhole(const raster::Image<RgbF>& texture, double texture_scale,
                            const linalg::Mat3& rotation, double focal, std::uint64_t width,
                            std::uint64_t height, float gain) {
    raster::Image<RgbF> out(width, height);
    constexpr float kWeight = 1.0f / static_cast<float>(kViewSupersample * kViewSupersample);
    // `rotation` takes the world to the camera, and its transpose is the inverse as long as it is
    // a pure rotation.
    const linalg::Mat3 to_world = linalg::transpose3(rotation);
    const double cx = static_cast<double>(width) / 2.0, cy = static_cast<double>(height) / 2.0;
    raster::par_rows(out.pixels.span(), width, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            RgbF sum{};
            for (int j = 0; j < kViewSupersample; ++j)
                for (int i = 0; i < kViewSupersample; ++i) {
                    const double px = static_cast<double>(x) + (i + 0.5) / kViewSupersample;
                    const double py = static_cast<double>(y) + (j + 0.5) / kViewSupersample;
                    // The ray is left unnormalised, as sphere_colour divides by its length. With
                    // width 800 and focal length 400, px = 800 gives x = 1, which is 45° off the
                    // axis.
                    const linalg::Vec3 c{(px - cx) / focal, (py - cy) / focal, 1.0};
                    sum = sum + sphere_colour(texture, texture_scale, linalg::apply3(to_world, c));
                }
            row[x] = sum * (kWeight * gain);
        }
    });
    return out;
}

double corner_error(const Homography& a, const Homography& b, double width, double height) {
    double worst = 0.0;
    // These are outer pixel edges, so the far corner is (width, height) and not the centre of the
    // last pixel.
    for (const Point c : {Point{0, 0}, Point{width, 0}, Point{width, height}, Point{0, height}})
        worst = std::max(worst, Point::dist(a.apply(c), b.apply(c)));
    return worst;
}

Homography inverse(const Homography& m) {
    const auto& h = m.h;
    std::array<double, 9> adj{
        h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
        h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
        h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
    // Expands along the first row of the matrix, reusing the first column of the adjugate. The
    // matrix must be invertible: a determinant of 0 would fill the result with infinities or NaN.
    const double det = h[0] * adj[0] + h[1] * adj[3] + h[2] * adj[6];
    Homography out;
    for (std::size_t k = 0; k < adj.size(); ++k) out.h[k] = adj[k] / det;
    return out;
}

Homography similarity(double degrees, double scale, double cx, double cy, double tx, double ty) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = scale * std::cos(a), s = scale * std::sin(a);
    // The shift column folds p' = s · R · (p − c) + c + t into one matrix. With 0 degrees, scale
    // 2, centre (10, 0) and no shift it is 10 − 20 = −10, so x = 10 maps to 20 − 10 = 10 and stays
    // put.
    return Homography{{c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, 0.0, 0.0, 1.0}};
}

Bracket bracket(const raster::Image<RgbF>& texture, std::uint64_t width, std::uint64_t height,
                const std::vector<double>& ev, const std::vector<Homography>& frame_to_reference,
                float brightness, bool with_exif) {
    Bracket out;
    // Texture pixels per output pixel: a 4000-pixel texture and a 1000-pixel frame give 4, so the
    // blur is 4 texture pixels.
    const double tex_scale = static_cast<double>(texture.width) / static_cast<double>(width);
    // The lens: a blur of one output pixel, so that the scene holds no detail finer than the sensor's.
    const raster::Image<RgbF> scene =
        raster::blur::gaussian(texture, static_cast<float>(tex_scale * kLensBlur));
    out.radiance = render(scene, tex_scale, Homography::identity(), width, height, brightness);
    out.frame_to_reference = frame_to_reference;
    out.ev = ev;
    // `frame_to_reference` must have at least as many entries as `ev`, since both are indexed by
    // k.
    for (std::size_t k = 0; k < ev.size(); ++k) {
        Frame f;
        f.image = render(scene, tex_scale, frame_to_reference[k], width, height,
                         brightness * static_cast<float>(std::exp2(ev[k])));
        // Clipping follows the averaging of the samples: radiance 0.4 at ev 2 becomes 1.6 and is
        // cut to white_level if that is 1. The radiance above keeps its highlights.
        for (RgbF& p : f.image.pixels.span())
            p = {std::min(p.r, f.white_level), std::min(p.g, f.white_level), std::min(p.b, f.white_level)};
        if (with_exif) f.exposure_value = ev[k];
        out.frames.push_back(std::move(f));
    }
    return out;
}

bool write_frame(const raster::Image<RgbF>& frame, const std::filesystem::path& path, FileKind kind,
                 std::optional<double> ev) {
    const auto encode = [](float v) {
        // Values outside 0 to 1 are cut before the sRGB curve, so pow gets no negative base.
        // Linear 0.5 encodes to about 0.7354 and is stored as 188 in 8 bits.
        const float c = std::clamp(v, 0.0f, 1.0f);
        return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    };
    const std::size_t n = frame.pixels.size();
    // Declared outside the branch because meta.exif is a span into `exif`, which must live until
    // the encoder has run.
    std::vector<std::uint8_t> exif;
    std::string xmp;
    codecs::EncodeMeta meta;
    if (ev) {
        meta::Metadata md;
        md.make = "Velmora";
        md.model = "Test Kit";
        // A brighter frame gets a longer time, in step with the gain of 2^ev in bracket: ev 1
        // gives 2/60 = 1/30 s.
        md.shutter = std::exp2(*ev) / kBaseShutter;
        md.aperture = kAperture;
        md.iso = kIso;
        // The TIFF encoder writes no EXIF block: TIFF files carry the exposure in their XMP packet.
        if (kind == FileKind::Tiff16) {
            xmp = meta::write_xmp(md, std::nullopt);
            meta.xmp = xmp;
        } else {
            exif = meta::write_exif(md);
            if (exif.empty()) return false;
            meta.exif = std::span<const std::uint8_t>(exif);
        }
    }
    const auto w = static_cast<std::uint32_t>(frame.width), h = static_cast<std::uint32_t>(frame.height);
    codecs::Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
    if (kind == FileKind::Tiff16) {
        std::vector<std::uint16_t> samples(n * 3);
        for (std::size_t k = 0; k < n; ++k) {
            const RgbF p = frame.pixels[k];
            samples[k * 3] = static_cast<std::uint16_t>(std::lround(encode(p.r) * 65535.0f));
            samples[k * 3 + 1] = static_cast<std::uint16_t>(std::lround(encode(p.g) * 65535.0f));
            samples[k * 3 + 2] = static_cast<std::uint16_t>(std::lround(encode(p.b) * 65535.0f));
        }
        bytes = codecs::encode_tiff(codecs::EncodeImage{std::span<const std::uint16_t>(samples), w, h, 3},
                                    codecs::TiffCompression::Deflate, meta);
    } else {
        std::vector<std::uint8_t> samples(n * 3);
        for (std::size_t k = 0; k < n; ++k) {
            const RgbF p = frame.pixels[k];
            samples[k * 3] = static_cast<std::uint8_t>(std::lround(encode(p.r) * 255.0f));
            samples[k * 3 + 1] = static_cast<std::uint8_t>(std::lround(encode(p.g) * 255.0f));
            samples[k * 3 + 2] = static_cast<std::uint8_t>(std::lround(encode(p.b) * 255.0f));
        }
        bytes = codecs::encode_jpeg(codecs::EncodeImage{std::span<const std::uint8_t>(samples), w, h, 3},
                                    kJpegQuality, codecs::Subsampling::S444, meta);
    }
    if (!bytes) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // A path that could not be opened leaves the stream failed, and the write does not clear that,
    // so one test covers both.
    return static_cast<bool>(out);
}

}  // namespace vm::merge::testkit
