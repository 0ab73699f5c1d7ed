#include <algorithm>
#include <cmath>
#include <develop/controls.hpp>
#include <develop/settings.hpp>

namespace vm::develop {

bool ToneCurve::point_curve_is_identity(const std::vector<Point>& points) {
    // A NaN coordinate fails the comparison and so the test.
    return std::all_of(points.begin(), points.end(),
                       [](const Point& p) { return std::abs(p.x - p.y) < 1e-9; });
}

bool Mixer::is_neutral() const {
    for (const Hsl* band : {&red, &orange, &yellow, &green, &aqua, &blue, &purple, &magenta}) {
        if (!(band->hue == 0.0 && band->sat == 0.0 && band->lum == 0.0)) return false;
    }
    return true;
}

bool ColorGrading::is_neutral() const {
    for (const Wheel* w : {&shadows, &midtones, &highlights, &global}) {
        if (!(w->sat == 0.0 && w->lum == 0.0)) return false;
    }
    return true;
}

DevelopSettings::DevelopSettings() = default;
DevelopSettings::DevelopSettings(const DevelopSettings&) = default;
DevelopSettings::DevelopSettings(DevelopSettings&&) noexcept = default;
DevelopSettings& DevelopSettings::operator=(const DevelopSettings&) = default;
DevelopSettings& DevelopSettings::operator=(DevelopSettings&&) noexcept = default;
DevelopSettings::~DevelopSettings() = default;
bool DevelopSettings::operator==(const DevelopSettings&) const = default;

DevelopSettings DevelopSettings::for_raw(double temp, double tint) {
    DevelopSettings s;
    s.wb.temp = temp;
    s.wb.tint = tint;
    s.detail.sharpen_amount = 40.0;
    s.detail.nr_color = 25.0;
    return s;
}

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void DevelopSettings::reset_section(Section section) {
    controls::reset_rows(*this, section);
    switch (section) {
        case Section::Curve:
            curve = ToneCurve{};
            break;
        case Section::Color:
            wb.mode = WbMode::AsShot;
            break;
        case Section::Detail:
            enhance.denoise_on.reset();
            break;
        default:
            break;
    }
}

DevelopSettings::Effective DevelopSettings::effective() const {
    Effective e;
    e.base_ = this;
    const bool light_off = listed(disabled_sections, "light");
    const bool color_off = listed(disabled_sections, "color");
    const bool detail_off = listed(disabled_sections, "detail");
    if (!light_off && !color_off && !detail_off) return e;
    DevelopSettings& c = e.copy_.emplace(*this);
    if (light_off) {
        controls::reset_rows(c, Section::Light);
        c.reset_section(Section::Curve);
    }
    if (color_off) {
        controls::reset_rows(c, Section::Color);
        c.wb.mode = WbMode::AsShot;
        controls::reset_rows(c, Section::Mixer);
        controls::reset_rows(c, Section::BwMix);
        controls::reset_rows(c, Section::Grading);
        controls::reset_rows(c, Section::PointColor);
        c.point_colors.clear();
    }
    if (detail_off) {
        controls::reset_rows(c, Section::Detail);
        c.enhance.denoise_on.reset();
    }
    return e;
}

bool DevelopSettings::section_enabled(std::string_view name) const {
    return !listed(disabled_sections, name);
}

void DevelopSettings::set_section_enabled(std::string_view name, bool enabled) {
    std::erase_if(disabled_sections, [&](const std::string& n) { return n == name; });
    if (!enabled) disabled_sections.emplace_back(name);
}

bool DevelopSettings::is_unedited() const {
    return *this == DevelopSettings{};
}

float DevelopSettings::denoise_amount() const {
    const double d = enhance.denoise;
    if (!std::isfinite(d)) return 0.0f;
    const bool on = enhance.denoise_on ? *enhance.denoise_on : d > 0.0;
    if (!on) return 0.0f;
    if (!section_enabled("detail")) return 0.0f;
    return static_cast<float>(std::clamp(d / 100.0, 0.0, 1.0));
}

std::uint32_t DevelopSettings::next_mask_id() const {
    if (masks.empty()) return 1;
    std::uint32_t top = 0;
    for (const Mask& m : masks) top = std::max(top, m.id);
    if (top != UINT32_MAX) return top + 1u;
    // The range is used up at the top: a wrapped id could name a mask in use, so take the
    // smallest free one instead.
    std::vector<std::uint32_t> ids;
    ids.reserve(masks.size());
    for (const Mask& m : masks) ids.push_back(m.id);
    std::sort(ids.begin(), ids.end());
    std::uint32_t candidate = 1;
    for (std::uint32_t id : ids) {
        if (id == candidate)
            ++candidate;
        else if (id > candidate)
            break;
    }
    return candidate;
}

}  // namespace vm::develop
