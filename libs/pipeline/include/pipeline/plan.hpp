#pragma once
// The plan of one render: the resolved settings, the geometry frame, the fitted output size, the window,
// and the two stage keys that let a later render reuse the sampled and lin images.

#include <array>
#include <cstdint>
#include <develop/settings.hpp>
#include <memory>
#include <optional>
#include <pipeline/frame.hpp>
#include <pipeline/output.hpp>
#include <pipeline/overlay.hpp>
#include <pipeline/tone.hpp>
#include <raster/image.hpp>
#include <vector>

namespace vm::pipeline {

// A window of output pixels.
struct PixelWindow {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Cut into a w × h image: at least one pixel, inside a non-empty image.
    static PixelWindow clamped(const PixelWindow& window, std::uint64_t w, std::uint64_t h);
    friend bool operator==(const PixelWindow&, const PixelWindow&) = default;
};

// The options of one render.
struct RenderOptions {
    std::optional<PixelWindow> window;  // render only this window of the fitted output
    Overlay overlay;
    std::uint64_t max_width = 0;  // the box the output is fitted into; 0 counts as 1
    std::uint64_t max_height = 0;
    bool exact_size = false;     // the output is max_width × max_height itself, not fitted into that box
    bool uncapped_base = false;  // lifts the cap of the base plane's radius
    bool apply_crop = true;      // whether the crop of the settings applies
    std::uint8_t deep = 0;       // 0 8-bit only, 1 16-bit integers, 2 32-bit floats
    std::optional<Proof> proof;
    OutputSpace space = OutputSpace::Srgb;
    bool finite_source = false;  // the caller vouches that every sample of the source is finite
    bool histogram = true;       // whether the 8-bit render's histogram is made (the deep one's always is)
};

// A raw file's colour data (camera transforms and the white they were made for); opaque here.
struct CameraColor;
// A photo's semantic mattes; opaque here.
struct Mattes;

// The facts of the decoded source that the render needs.
struct SourceInfo {
    std::optional<develop::EmbeddedLens> lens;
    double as_shot_temp = 6500.0;
    double as_shot_tint = 0.0;
    std::shared_ptr<const CameraColor> camera_color;
    std::shared_ptr<const Mattes> mattes;
    std::optional<CameraTone> camera_tone;
    bool raw = false;       // developed from sensor data (scene-referred)
    bool fixed_wb = false;  // white-balance presets and camera rebalancing do not apply
    // A source decoded from a file that ends before its picture data, or whose decoder read past lost
    // picture data: the text that says so (the picture is still rendered).
    std::optional<std::string> damaged;
};

// The red-eye parameters of one eye in output pixels.
struct EyeK {
    float cx = 0.0f, cy = 0.0f, r = 0.0f, darken = 0.0f;
    bool pet = false;
    std::optional<std::array<float, 3>> catchlight;  // x, y, radius
    friend bool operator==(const EyeK&, const EyeK&) = default;
};

struct Plan {
    geometry::Frame frame;
    std::optional<PixelWindow> trim;  // the asked-for part of a grown window, relative to it
    // The settings rendered: the caller's own (`settings_ref`) unless something was resolved.
    std::shared_ptr<const develop::DevelopSettings> owned;
    const develop::DevelopSettings* settings_ref = nullptr;
    std::vector<EyeK> eyes;
    std::optional<float> airlight;  // dehaze airlight measured on the whole frame at a small size
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double scale = 0.0;  // long side of the whole uncropped frame in output pixels
    std::uint64_t source_long_side = 0;
    std::uint64_t geometry_key = 0;
    std::uint64_t lin_key = 0;
    std::shared_ptr<const Mattes> mattes;

    const develop::DevelopSettings& settings() const { return owned ? *owned : *settings_ref; }
};

// The plan of a render of `source` (the working image) with the effective settings. The settings must
// outlive the plan. Never fails.
Plan plan(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
          const develop::DevelopSettings& settings, const RenderOptions& options);
class StageCache;
// As `plan`, with the dehaze airlight of the whole frame taken from the slot's stage cache when it was
// measured there from the same source (`shared`, the image as the cache knows it, of which `source` is the
// working image) and the same frame, size and white balance; otherwise measured and kept there.
Plan plan_cached(const raster::Image<raster::RgbF>& source,
                 const std::shared_ptr<const raster::Image<raster::RgbF>>& shared, const SourceInfo& info,
                 const develop::DevelopSettings& settings, const RenderOptions& options, StageCache& cache);
// The frame with the lateral chromatic aberration estimate folded in.
geometry::Frame frame_for(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                          const develop::DevelopSettings& settings, bool apply_crop);
// The size of the cropped geometry at full resolution, not rounded.
std::pair<double, double> native_output_size(std::uint64_t source_width, std::uint64_t source_height,
                                             const develop::DevelopSettings& settings);
// The white-balance pair a render uses: as shot, a preset on qualifying raw sources, else the settings'.
std::pair<double, double> wb_target(const SourceInfo& info, const develop::DevelopSettings& settings);

}  // namespace vm::pipeline
