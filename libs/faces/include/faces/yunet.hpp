#pragma once
// The face detector: a single-stage YuNet-style network with class, objectness, box and landmark
// heads on grids of strides 8, 16 and 32, run on the picture letterboxed into its square input.
// A detector is immutable once built; one may serve several threads at once.
#include <array>
#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vm::faces::net {
class Net;
}  // namespace vm::faces::net

namespace vm::faces::yunet {

// One face; coordinates are fractions of the picture's width and height.
struct Face {
    std::array<float, 10> landmarks{};  // x, y of: left eye, right eye, nose tip, left and right mouth corner
    std::array<float, 4> bbox{};        // x0, y0, x1, y1, clamped to 0..1
    float score = 0.0F;
    bool operator==(const Face&) const = default;
};

inline constexpr float kDefaultScore = 0.6F;
inline constexpr float kDefaultNmsIou = 0.3F;
inline constexpr std::size_t kMaxFaces = 10000;
inline constexpr std::size_t kMaxCandidates = 4000;
inline constexpr std::uint32_t kMaxPictureSide = 65536;

struct DetectOptions {
    std::size_t max_faces = kMaxFaces;  // capped at 10,000
    float score = kDefaultScore;        // clamped to 0..1; not finite: 0.6
    float nms_iou = kDefaultNmsIou;     // clamped to 0..1; not finite: 0.3
};

struct DetectError {
    enum class Kind : std::uint8_t {
        Model,    // the model file, its graph or its outputs are unusable
        Picture,  // the caller's picture is unusable
    };
    Kind kind = Kind::Model;
    std::string message;

    // "the detector model is not usable: {}" for the model, the message alone for the picture.
    std::string text() const;
    bool operator==(const DetectError&) const = default;
};

template <class T>
using Result = vm::expected<T, DetectError>;

class Detector {
  public:
    // From the model file's bytes: input [1, 3, N, N] (N 64 to 4096, a multiple of 32) and the twelve
    // outputs "cls_8" … "kps_32" of the sizes their grids need.
    static Result<Detector> create(std::span<const std::uint8_t> model);

    // The faces of an RGB picture (three bytes per pixel, rows without padding), best first.
    Result<std::vector<Face>> detect(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, const DetectOptions& options = {}) const;

    // The side of the model's square input.
    std::uint32_t side() const { return side_; }

  private:
    Detector(std::shared_ptr<const net::Net> net, std::uint32_t side) : net_(std::move(net)), side_(side) {}
    std::shared_ptr<const net::Net> net_;
    std::uint32_t side_ = 0;
};

// The model's input tensor values for a picture: the picture resampled into the top-left corner of
// the N × N square, planes blue, green, red, samples 0 to 255, the rest 0. Also gives the scale.
struct Letterbox {
    std::vector<float> planes;  // 3 × N × N
    float scale = 0.0F;
};
Letterbox letterbox(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t side);

}  // namespace vm::faces::yunet
