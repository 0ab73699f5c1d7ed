#pragma once
// The keys that decide when two render requests are the same picture, and the sizes a request asks of
// its source. Everything here is a pure function of its arguments.
//
// Keys start from a photo's source identity text (its content hash text, else "demo:{scene}", else
// "file:{path}:{size}") and feed `Hasher128` in a fixed order; changing an order or a constant orphans
// every preview stored on disk.
#include <cstdint>
#include <optional>
#include <preview/hash.hpp>
#include <string>

namespace vm::catalog {
struct Photo;
}
namespace vm::develop {
struct DevelopSettings;
}

namespace vm::preview::keys {

// A fixed input of the thumbnail, view and variant keys.
inline constexpr std::uint64_t kKeyVersion = 21;
// Long edges asked of the loader: tier 0 and tier 1; tier 2 has no limit.
inline constexpr std::uint64_t kTier0Edge = 512;
inline constexpr std::uint64_t kTier1Edge = 2560;

std::string identity_text(const catalog::Photo& photo);
Hash128 source_hash(const catalog::Photo& photo);

// 128 for sizes up to 128, 256 up to 256, 384 up to 384, else 512.
std::uint64_t thumb_bucket(std::uint64_t size);
// The tier of the smallest source at least `long_edge` pixels long, so that no job enlarges its source:
// 0 up to 512, 1 up to 2560, else 2 (the photo's own pixels). Every job that reads a source by the size
// it needs takes its tier from here.
std::uint8_t tier_for_edge(std::uint64_t long_edge);
// The source long edge a render into a width × height box needs. Without crop, or for a cached
// (thumbnail) job, the box's long edge; with crop, scaled by how much of the frame the crop keeps:
// max(W, H) × L ÷ C with C the crop's long edge in source pixels (W, H the record's size, 0 counting as 1).
std::uint64_t needed_edge(std::uint64_t width, std::uint64_t height, std::uint64_t record_width,
                          std::uint64_t record_height, bool crop, bool caching, double x0, double y0,
                          double x1, double y1);

// Inputs of the thumbnail cache key; the salt is fed only when it is not 0.
struct ThumbKey {
    std::uint64_t settings_hash = 0;
    std::uint64_t variant = 0;
    std::uint64_t camera_profile_key = 0;
    std::uint64_t denoise_salt = 0;
};
Hash128 thumbnail_key(const std::string& identity, const ThumbKey& k);
Hash128 view_key(const std::string& identity, std::uint64_t settings_hash, bool crop,
                 std::uint64_t camera_profile_key);
Hash128 variant_key(const std::string& identity, std::uint64_t settings_hash, std::uint64_t size,
                    std::uint64_t camera_profile_key);
std::uint64_t quick_key(const std::string& identity, std::uint64_t settings_hash, bool crop);
std::uint64_t window_key(std::uint64_t job_key, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                         std::uint64_t h);

// The settings hash of a job that shows the whole frame (crop off): `hash64` of the settings with the crop
// section (rectangle, angle, aspect, flips) at its defaults, since such a render reads none of it. A spot
// without a source offset has its source picked on the cropped frame when a window renders, so then the
// crop counts and the settings are hashed as they are.
std::uint64_t uncropped_settings_hash(const develop::DevelopSettings& settings);

struct JobKey {
    Hash128 source;
    std::uint64_t photo = 0;
    bool crop = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t settings_hash = 0;
    std::uint64_t denoise_salt = 0;
    std::uint8_t tier = 0;
};
std::uint64_t job_key(const JobKey& k);
std::uint64_t preview_job_key(std::uint64_t settings_hash, bool crop, std::uint64_t width,
                              std::uint64_t height, std::uint8_t tier);
std::uint64_t export_key(std::uint64_t job_key, std::uint8_t space, std::uint8_t depth);

}  // namespace vm::preview::keys
