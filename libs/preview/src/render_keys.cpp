/*
 * Derives the keys under which rendered pictures and jobs are found again, and the sizes that go
 * into them. Keys for stored results start from identity_text and run the fields through Hasher128
 * in a fixed order, while job keys are mixed by XOR from values that are already hashes. Equal
 * inputs must give equal keys, so changing a field, its order or a tag makes earlier keys
 * unreachable.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <catalog/model.hpp>
#include <cmath>
#include <develop/settings.hpp>
#include <preview/render_keys.hpp>

namespace vm::preview::keys {

namespace {
// These multipliers are odd, so multiplying by one modulo 2^64 maps different inputs to different
// products.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kSpaceMix = 0xA0761D6478BD642FULL;
constexpr std::uint64_t kDepthMix = 0xE7037ED1A0B428DBULL;

// Packs crop into bit 0, height from bit 20 and width from bit 40. For sides below 2^20 the fields
// stay apart and leave the bits from 60 up free for the tier.
std::uint64_t box_bits(bool crop, std::uint64_t width, std::uint64_t height) {
    return static_cast<std::uint64_t>(crop) | ((width << 40) ^ (height << 20));
}
}  // namespace

// The content hash comes first, so a photo keeps its identity when its file moves. Without one, a
// demo is known by its scene and a file by path and size; such a source must have a path, as it is
// dereferenced unchecked.
std::string identity_text(const catalog::Photo& photo) {
    if (photo.content_hash) return *photo.content_hash;
    if (const auto* demo = std::get_if<catalog::Source::Demo>(&photo.source.value))
        return fmt::format("demo:{}", demo->scene);
    return fmt::format("file:{}:{}", *photo.source.path(), photo.file_size);
}

Hash128 source_hash(const catalog::Photo& photo) {
    return Hasher128().str(identity_text(photo)).finish();
}

// Rounds up to the next bucket so that nearby sizes share a thumbnail: 200 gives 256, and 400 or
// anything larger gives 512.
std::uint64_t thumb_bucket(std::uint64_t size) {
    for (std::uint64_t b : {128u, 256u, 384u})
        if (size <= b) return b;
    return 512;
}

std::uint8_t tier_for_edge(std::uint64_t long_edge) {
    if (long_edge <= kTier0Edge) return 0;
    if (long_edge <= kTier1Edge) return 1;
    return 2;
}

// Finds how long the full picture's long edge must be for its cropped part to fill the box. For a
// 6000 by 4000 record with a crop of half each side, c is 3000, so a box of 1500 needs 6000 * 1500
// / 3000 = 3000. Without a crop, when caching, or for a crop below one pixel, the box itself is
// the answer.
std::uint64_t needed_edge(std::uint64_t width, std::uint64_t height, std::uint64_t record_width,
                          std::uint64_t record_height, bool crop, bool caching, double x0, double y0,
                          double x1, double y1) {
    const std::uint64_t box = std::max(width, height);
    if (caching) return box;
    const double w = static_cast<double>(std::max<std::uint64_t>(record_width, 1));
    const double h = static_cast<double>(std::max<std::uint64_t>(record_height, 1));
    const double full = std::max(w, h);
    double c = full;
    if (crop) {
        const double across = (x1 - x0) * w;
        const double down = (y1 - y0) * h;
        c = std::isnan(down) ? across : std::max(across, down);
    }
    if (!crop || !std::isfinite(c) || c < 1.0) return box;
    const double scaled = full * static_cast<double>(box) / c;
    if (std::isinf(scaled)) return box;
    // Converting a double beyond the range of the integer type is undefined, so the value is
    // capped first.
    constexpr double kCap = 9223372036854775808.0;  // 2^63
    return static_cast<std::uint64_t>(std::min(scaled, kCap));
}

Hash128 thumbnail_key(const std::string& identity, const ThumbKey& k) {
    Hasher128 h;
    h.str(identity).u64(k.settings_hash).u64(k.variant).u64(kKeyVersion).u64(k.camera_profile_key);
    // Hashed when it is not zero, so thumbnails without a salt keep the key they would have if the
    // field did not exist.
    if (k.denoise_salt != 0) h.u64(k.denoise_salt);
    return h.finish();
}

// The tag "view" keeps these keys apart from those of variant_key, which otherwise could hash the
// same numbers: crop as 1 there would equal a size of 1.
Hash128 view_key(const std::string& identity, std::uint64_t settings_hash, bool crop,
                 std::uint64_t camera_profile_key) {
    return Hasher128()
        .str(identity)
        .str("view")
        .u64(settings_hash)
        .u64(crop ? 1 : 0)
        .u64(kKeyVersion)
        .u64(camera_profile_key)
        .finish();
}

Hash128 variant_key(const std::string& identity, std::uint64_t settings_hash, std::uint64_t size,
                    std::uint64_t camera_profile_key) {
    return Hasher128()
        .str(identity)
        .str("variant")
        .u64(settings_hash)
        .u64(size)
        .u64(kKeyVersion)
        .u64(camera_profile_key)
        .finish();
}

std::uint64_t quick_key(const std::string& identity, std::uint64_t settings_hash, bool crop) {
    return Hasher128().str(identity).str("quick").u64(settings_hash).u64(crop ? 1 : 0).finish().lo;
}

std::uint64_t window_key(std::uint64_t job_key, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                         std::uint64_t h) {
    return Hasher128().u64(job_key).str("window").u64(x).u64(y).u64(w).u64(h).finish().lo;
}

// Gives settings that differ just in their crop the same hash, so they can share an uncropped
// render. A spot without a source offset prevents this, and then the crop stays part of the hash.
std::uint64_t uncropped_settings_hash(const develop::DevelopSettings& settings) {
    const bool picks_on_crop = std::any_of(settings.spots.begin(), settings.spots.end(),
                                           [](const develop::Spot& spot) { return !spot.source_offset; });
    if (picks_on_crop || settings.crop == develop::Crop{}) return settings.hash64();
    develop::DevelopSettings whole = settings;
    whole.crop = develop::Crop{};
    return whole.hash64();
}

std::uint64_t job_key(const JobKey& k) {
    // The rotation moves the source bits away from the positions of the other fields, since XOR
    // would cancel equal values that line up. The tier sits in the top four bits.
    return std::rotl(k.source.lo, 17) ^ (k.photo * kGolden) ^ box_bits(k.crop, k.width, k.height) ^
           k.settings_hash ^ k.denoise_salt ^ (static_cast<std::uint64_t>(k.tier) << 60);
}

// Contains neither photo nor source, so two photos with equal settings, box and tier get the same
// value.
std::uint64_t preview_job_key(std::uint64_t settings_hash, bool crop, std::uint64_t width,
                              std::uint64_t height, std::uint8_t tier) {
    return settings_hash ^ box_bits(crop, width, height) ^ (static_cast<std::uint64_t>(tier) << 60);
}

std::uint64_t export_key(std::uint64_t job_key, std::uint8_t space, std::uint8_t depth) {
    // Adding 1 lets a space or depth of 0 change the key as well; multiplied as it is, zero would
    // leave the job key untouched.
    const auto s = static_cast<std::uint64_t>(static_cast<std::uint8_t>(space + 1));
    const auto d = static_cast<std::uint64_t>(static_cast<std::uint8_t>(depth + 1));
    return job_key ^ (s * kSpaceMix) ^ (d * kDepthMix);
}

}  // namespace vm::preview::keys
