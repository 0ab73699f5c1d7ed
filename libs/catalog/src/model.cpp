#include <array>
#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <string_view>

namespace vm::catalog {

SettingsHandle make_settings(DevelopSettings s) {
    return std::make_shared<const DevelopSettings>(std::move(s));
}

namespace {

bool same_settings(const SettingsHandle& a, const SettingsHandle& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace

bool operator==(const Version& a, const Version& b) {
    return a.name == b.name && a.created == b.created && same_settings(a.settings, b.settings) &&
           a.auto_ == b.auto_;
}

bool operator==(const HistoryStep& a, const HistoryStep& b) {
    return a.label == b.label && same_settings(a.settings, b.settings);
}

bool operator==(const Photo& a, const Photo& b) {
    return a.id == b.id && a.source == b.source && a.file_name == b.file_name && a.kind == b.kind &&
           a.format == b.format && a.width == b.width && a.height == b.height && a.file_size == b.file_size &&
           a.captured == b.captured && a.imported == b.imported && a.meta == b.meta && a.rating == b.rating &&
           a.flag == b.flag && a.label == b.label && same_settings(a.develop, b.develop) &&
           a.edited == b.edited && a.versions == b.versions && a.history == b.history &&
           a.deleted == b.deleted && a.local == b.local && a.duration == b.duration &&
           a.as_shot_wb == b.as_shot_wb && a.content_hash == b.content_hash &&
           a.embedded_lens == b.embedded_lens && a.copy_of == b.copy_of && a.copy_name == b.copy_name &&
           same_settings(a.import_look, b.import_look) && a.analysis == b.analysis &&
           a.preview_only == b.preview_only && a.local_baseline == b.local_baseline;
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
    static constexpr std::array<std::string_view, 10> kRelative{"cr2", "cr3", "nef", "nrw", "arw",
                                                                "pef", "raf", "rw2", "rwl", "raw"};
    if (kind != MediaKind::Raw || preview_only.has_value() || format.size() != 3) return false;
    for (const std::string_view w : kRelative) {
        if (base::eq_ignore_ascii_case(format, w)) return true;
    }
    return false;
}

DevelopSettings Photo::camera_defaults() const {
    DevelopSettings s;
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
    const DevelopSettings& s = develop ? *develop : d;
    if (d.wb.mode == develop::WbMode::AsShot && s.wb.mode == develop::WbMode::AsShot) {
        d.wb.temp = s.wb.temp;
        d.wb.tint = s.wb.tint;
    }
    return !(s == d) && !s.is_unedited();
}

bool operator==(const Album& a, const Album& b) {
    const bool smart_eq = (a.smart == b.smart) || (a.smart && b.smart && *a.smart == *b.smart);
    return a.id == b.id && a.name == b.name && a.parent == b.parent && a.folder == b.folder &&
           a.photos == b.photos && a.cover == b.cover && smart_eq && a.quick == b.quick && a.order == b.order;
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
    local_baseline.reset();
    local_baseline = fingerprint();
}

}  // namespace vm::catalog
