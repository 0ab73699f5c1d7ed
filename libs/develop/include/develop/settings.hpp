// DevelopSettings: every develop setting of one photo version, and the operations over the whole record.
#pragma once

#include <cstdint>
#include <develop/masks.hpp>
#include <develop/retouch.hpp>
#include <develop/sections.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop {

// The sections of the named-control table.
enum class Section : std::uint8_t {
    Light,
    Curve,
    Color,
    Mixer,
    BwMix,
    Grading,
    Effects,
    Vignette,
    Grain,
    Detail,
    Optics,
    Geometry,
    Profile,
    Calibration,
    PointColor,
    RedEye,
};

struct DevelopSettings {
    std::uint32_t version = 1;
    Profile profile;
    Treatment treatment = Treatment::Color;
    WhiteBalance wb;
    Light light;
    ToneCurve curve;
    ColorAdj color;
    Mixer mixer;
    std::vector<PointColor> point_colors;
    BwMix bw_mix;
    ColorGrading grading;
    Effects effects;
    Vignette vignette;
    Grain grain;
    Detail detail;
    Optics optics;
    Geometry geometry;
    Crop crop;
    geom::Orientation orientation = geom::Orientation::Normal;
    std::vector<Mask> masks;
    std::vector<Spot> spots;
    std::vector<RedEye> red_eye;
    LensBlur lens_blur;
    Enhance enhance;
    Calibration calibration;
    std::vector<std::string> disabled_sections;

    // Defined in the library: the record is large, and every includer would compile its own copies.
    DevelopSettings();
    DevelopSettings(const DevelopSettings&);
    DevelopSettings(DevelopSettings&&) noexcept;
    DevelopSettings& operator=(const DevelopSettings&);
    DevelopSettings& operator=(DevelopSettings&&) noexcept;
    ~DevelopSettings();

    bool operator==(const DevelopSettings&) const;

    // The defaults of a raw photo whose camera recorded this white balance.
    static DevelopSettings for_raw(double temp, double tint);

    // The settings as they are rendered: the switched-off sections "light", "color" and "detail"
    // at their defaults. Refers to `*this` itself (no copy) when none of them is switched off, so
    // `*this` must then outlive the result.
    class Effective;
    Effective effective() const;

    bool section_enabled(std::string_view name) const;
    void set_section_enabled(std::string_view name, bool enabled);

    // True when the settings equal those of a new photo.
    bool is_unedited() const;

    // FNV-1a over the compact JSON text.
    std::uint64_t hash64() const;

    void reset_section(Section section);

    // AI denoise strength from 0 to 1; 0 means no denoise.
    float denoise_amount() const;

    // Identifier for a new mask: the largest id plus one, 1 without masks (wraps at 2^32).
    std::uint32_t next_mask_id() const;
};

class DevelopSettings::Effective {
  public:
    const DevelopSettings& get() const { return copy_ ? *copy_ : *base_; }
    const DevelopSettings& operator*() const { return get(); }
    const DevelopSettings* operator->() const { return &get(); }
    bool is_copy() const { return copy_.has_value(); }

  private:
    friend struct DevelopSettings;
    const DevelopSettings* base_ = nullptr;
    std::optional<DevelopSettings> copy_;
};

inline constexpr std::uint64_t fnv1a_offset_basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a_prime = 0x100000001b3ULL;

// Where the first non-finite float of the settings stands (such as "light.exposure" or
// "masks[0].components[1].shape.rx"), or nothing when every float is finite. A non-finite float
// is written as null and can never be read back, so such settings must not be stored.
std::optional<std::string> find_non_finite(const DevelopSettings& s);

// Why the settings cannot be stored, or nothing: the first field, in writing order, that is a
// non-finite number ("light.exposure is not a finite number") or a text that is not valid UTF-8
// ("masks[0].name is not valid UTF-8"). Either would be written in a form that no reader accepts.
std::optional<std::string> find_unstorable(const DevelopSettings& s);

}  // namespace vm::develop
