/*
 * Builds photo records and answers questions about their state by comparing them with defaults
 * worked out on demand. The defaults come in layers: white balance and lens flags give the camera
 * defaults, an import look replaces those whole, and both the edit test and the untouched test
 * compare the current settings with the result. A change to the camera defaults therefore also
 * shifts which photos count as edited.
 */
#include <array>
#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <meta/raw_extensions.hpp>
#include <string_view>

namespace vm::catalog {

Meta::Meta() = default;
Meta::Meta(const Meta&) = default;
Meta::Meta(Meta&&) noexcept = default;
Meta& Meta::operator=(const Meta&) = default;
Meta& Meta::operator=(Meta&&) noexcept = default;
Meta::~Meta() = default;
bool operator==(const Meta&, const Meta&) = default;

Photo::Photo() = default;
Photo::Photo(const Photo&) = default;
Photo::Photo(Photo&&) noexcept = default;
Photo& Photo::operator=(const Photo&) = default;
Photo& Photo::operator=(Photo&&) noexcept = default;
Photo::~Photo() = default;

// The settings are const behind the shared pointer, so a change needs a new handle and other
// holders keep what they had.
SettingsHandle make_settings(DevelopSettings s) {
    return std::make_shared<const DevelopSettings>(std::move(s));
}

Photo Photo::make(PhotoId id, Source source, std::string file_name, std::string format, std::uint32_t width,
                  std::uint32_t height, std::string imported) {
    Photo p;
    p.id = id;
    p.source = std::move(source);
    p.file_name = std::move(file_name);
    p.format = std::move(format);
    p.width = width;
    p.height = height;
    p.imported = std::move(imported);
    p.develop = make_settings(DevelopSettings{});
    return p;
}

bool Photo::relative_wb() const {
    // Only three-character formats can match, in either case; a longer extension in the table is
    // never reached.
    if (kind != MediaKind::Raw || preview_only.has_value() || format.size() != 3) return false;
    for (const auto& e : meta::raw_extensions::kRawExtensions) {
        if (e.relative_white_balance && base::eq_ignore_ascii_case(format, e.text)) return true;
    }
    return false;
}

DevelopSettings Photo::camera_defaults() const {
    DevelopSettings s;
    // Relative white balance wins over a stored as-shot pair, which is then ignored.
    if (relative_wb()) {
        s = DevelopSettings::for_raw(6500.0, 0.0);
    } else if (as_shot_wb) {
        s = DevelopSettings::for_raw(as_shot_wb->first, as_shot_wb->second);
    }
    if (embedded_lens) s.optics.lens_profile = true;
    return s;
}

DevelopSettings Photo::import_defaults() const {
    if (import_look) return *import_look;
    return camera_defaults();
}

bool Photo::is_edited() const {
    DevelopSettings d = import_defaults();
    // With no settings, s refers to d itself, so the photo reads as unedited.
    const DevelopSettings& s = develop ? *develop : d;
    // When both sides are as-shot, the numbers are levelled: 5200/10 against 5000/0 is no edit.
    if (d.wb.mode == develop::WbMode::AsShot && s.wb.mode == develop::WbMode::AsShot) {
        d.wb.temp = s.wb.temp;
        d.wb.tint = s.wb.tint;
    }
    return !(s == d) && !s.is_unedited();
}

std::optional<std::size_t> Stack::position(PhotoId pid) const {
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (photos[i] == pid) return i;
    }
    return std::nullopt;
}

bool Photo::untouched_local() const {
    if (!local || deleted || copy_of || copy_name) return false;
    if (!folder_of(*this)) return false;
    // Once a baseline exists it alone decides, and the field checks below are skipped.
    if (local_baseline) return fingerprint() == *local_baseline;
    if (rating != 0 || flag != Flag::None || label) return false;
    if (edited || !history.empty() || !versions.empty()) return false;
    if (analysis || !develop || !(*develop == import_defaults())) return false;
    const Meta& m = meta;
    return m.title.empty() && m.caption.empty() && m.alt_text.empty() && m.extended_description.empty() &&
           m.keywords.empty() && m.creator.empty() && m.copyright.empty() &&
           m.copyright_status == CopyrightStatus::Unknown && m.usage_terms.empty() &&
           m.copyright_url.empty() && m.location.empty() && m.city.empty() && m.state.empty() &&
           m.country.empty() && !m.gps;
}

void Photo::set_local_baseline() {
    // Cleared first, so the fingerprint is taken with no earlier baseline in place.
    local_baseline.reset();
    local_baseline = fingerprint();
}

}  // namespace vm::catalog
