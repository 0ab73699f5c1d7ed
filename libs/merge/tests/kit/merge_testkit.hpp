#pragma once
// Frames of known motion and exposure rendered from real photos, for the merge tests.

#include <filesystem>
#include <geom/homography.hpp>
#include <merge/frame.hpp>
#include <merge/linalg.hpp>
#include <optional>
#include <raster/image.hpp>
#include <string>
#include <vector>

namespace vm::merge::testkit {

// The HEIC photo of the samples folder with its rich texture.
inline constexpr const char* kTexturePhoto = "heic/immich_IMG_2682_iphone.heic";

// A sample photo decoded to linear Rec.2020 and shrunk to fit max_edge; nothing when it is absent.
std::optional<raster::Image<raster::RgbF>> texture(const std::filesystem::path& samples,
                                                   const std::string& relative, std::uint64_t max_edge);

// A width × height frame whose pixel point q shows the world point world_of(q) of the texture, where
// the texture holds the world at texture_scale texture pixels per world unit; 4 × 4 samples per pixel,
// each pixel scaled by gain (the exposure), no clipping.
raster::Image<raster::RgbF> render(const raster::Image<raster::RgbF>& texture, double texture_scale,
                                   const geom::Homography& world_of, std::uint64_t width,
                                   std::uint64_t height, float gain);

// The largest distance between the corners of a width × height frame mapped by the two homographies.
double corner_error(const geom::Homography& a, const geom::Homography& b, double width, double height);

// The inverse of a homography (adjugate over determinant).
geom::Homography inverse(const geom::Homography& h);

// A rotation by `degrees` about (cx, cy), a uniform scale about the same point, then a shift.
geom::Homography similarity(double degrees, double scale, double cx, double cy, double tx, double ty);

// An exposure bracket rendered from a radiance with known motion: frame k shows the radiance through
// frame_to_reference[k], times 2^ev[k], clipped at white.
struct Bracket {
    raster::Image<raster::RgbF> radiance;  // in reference pixels, at exposure 0
    std::vector<Frame> frames;
    std::vector<geom::Homography> frame_to_reference;
    std::vector<double> ev;
};

// `brightness` scales the texture into the radiance (above 1 the 0 EV frame clips in the highlights);
// exposure values go into the frames only when with_exif is set.
Bracket bracket(const raster::Image<raster::RgbF>& texture, std::uint64_t width, std::uint64_t height,
                const std::vector<double>& ev, const std::vector<geom::Homography>& frame_to_reference,
                float brightness, bool with_exif);

// The world → camera rotation of a pinhole view turned by `yaw` (positive looks toward +x), then
// `pitch` (positive looks down) and `roll` about its own axis, all in degrees.
linalg::Mat3 view_rotation(double yaw, double pitch, double roll);

// The colour of a viewing direction on a sphere wrapped with the texture: longitude and latitude (in
// radians) times texture_scale from the texture's centre, the longitude wrapping around its width.
raster::RgbF sphere_colour(const raster::Image<raster::RgbF>& texture, double texture_scale,
                           const linalg::Vec3& direction);

// A width × height pinhole view of that sphere (focal length in pixels, principal point at the centre),
// 2 × 2 samples per pixel, times gain.
raster::Image<raster::RgbF> pinhole(const raster::Image<raster::RgbF>& texture, double texture_scale,
                                    const linalg::Mat3& rotation, double focal, std::uint64_t width,
                                    std::uint64_t height, float gain);

enum class FileKind : std::uint8_t { Tiff16, Jpeg8 };

// Writes a frame as a file a photo library imports: 16-bit TIFF or 8-bit JPEG, sRGB-encoded (the
// frame's linear values taken as linear sRGB), with exposure data (1/60 s · 2^ev, f/8, ISO 100) when
// `ev` is given: EXIF in a JPEG, XMP in a TIFF. False when encoding or writing fails.
bool write_frame(const raster::Image<raster::RgbF>& frame, const std::filesystem::path& path, FileKind kind,
                 std::optional<double> ev);

}  // namespace vm::merge::testkit
