#pragma once
// Face alignment: the least-squares similarity (scale, rotation, shift, no mirroring) that carries
// five detected landmarks onto the recognition template, and the bilinear warp that cuts the crop.
// Pixel centres lie at integer coordinates; points outside the picture take the nearest edge pixel.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vm::faces::align {

struct Point {
    float x = 0.0F;
    float y = 0.0F;
};

// Maps (x, y) to (a·x − b·y + tx, b·x + a·y + ty).
struct Similarity {
    float a = 1.0F;
    float b = 0.0F;
    float tx = 0.0F;
    float ty = 0.0F;
    bool operator==(const Similarity&) const = default;
};

// A borrowed picture: three samples per pixel, rows top to bottom without padding.
struct Picture {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::size_t kLandmarks = 5;
inline constexpr float kTemplateSide = 112.0F;
// The landmark template of a 112 × 112 crop: left eye, right eye, nose tip, left and right mouth corner.
inline constexpr std::array<Point, kLandmarks> kTemplate{{
    {38.2946F, 51.6963F},
    {73.5318F, 51.5014F},
    {56.0252F, 71.7366F},
    {41.5493F, 92.3655F},
    {70.7299F, 92.2041F},
}};

// Nothing for unequal counts, fewer than two points, coinciding source points or non-finite results.
std::optional<Similarity> fit_similarity(std::span<const Point> source, std::span<const Point> target);

// The W × H crop whose template points receive the landmarks; nothing when no fit exists or its
// scale lies outside 0.01..100.
std::optional<std::vector<std::uint8_t>> align_to_template(const Picture& picture,
                                                           std::span<const Point, kLandmarks> landmarks,
                                                           std::uint32_t width, std::uint32_t height);

// The W × H crop (1 to 4096 each) through the similarity, each pixel the mean of up to 4 × 4
// bilinear samples when the crop shrinks the picture.
std::optional<std::vector<std::uint8_t>> warp(const Picture& picture, const Similarity& s,
                                              std::uint32_t width, std::uint32_t height);

// A square of factor × the box's longer side around the box centre, spanning the crop's shorter side.
std::optional<std::vector<std::uint8_t>> crop_box(const Picture& picture, std::uint32_t width,
                                                  std::uint32_t height, float x0, float y0, float x1,
                                                  float y1, float factor);

}  // namespace vm::faces::align
