// The check that a record can be stored: every text valid UTF-8, every number finite.
#include <base/utf8.hpp>
#include <catalog/json.hpp>
#include <cmath>
#include <develop/settings.hpp>

namespace vm::catalog {
namespace {

// Non-finite numbers and texts that are not UTF-8 cannot be stored (they would not read back).
struct Checker {
    std::optional<std::string> problem;

    void text(std::string_view where, std::string_view s) {
        if (!problem && !base::is_utf8(s)) problem = std::string(where) + " is not valid UTF-8";
    }
    void opt_text(std::string_view where, const std::optional<std::string>& s) {
        if (s) text(where, *s);
    }
    void number(std::string_view where, double d) {
        if (!problem && !std::isfinite(d)) problem = std::string(where) + " is not a finite number";
    }
    void settings(std::string_view where, const SettingsHandle& s) {
        if (problem || !s) return;
        if (auto bad = develop::find_unstorable(*s)) problem = std::string(where) + "." + *bad;
    }
    void meta(const Meta& m) {
        text("meta.camera", m.camera);
        text("meta.lens", m.lens);
        if (m.focal_mm) number("meta.focal_mm", *m.focal_mm);
        if (m.aperture) number("meta.aperture", *m.aperture);
        text("meta.shutter", m.shutter);
        const std::pair<std::string_view, const std::string*> texts[] = {
            {"meta.location", &m.location},
            {"meta.city", &m.city},
            {"meta.state", &m.state},
            {"meta.country", &m.country},
            {"meta.title", &m.title},
            {"meta.caption", &m.caption},
            {"meta.alt_text", &m.alt_text},
            {"meta.extended_description", &m.extended_description},
            {"meta.copyright", &m.copyright},
            {"meta.usage_terms", &m.usage_terms},
            {"meta.copyright_url", &m.copyright_url},
            {"meta.creator", &m.creator},
        };
        for (const auto& [where, s] : texts) text(where, *s);
        if (m.gps) {
            number("meta.gps", m.gps->first);
            number("meta.gps", m.gps->second);
        }
        for (const std::string& k : m.keywords) text("meta.keywords", k);
        for (const Region& r : m.regions) {
            for (const double d : {r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1})
                number("meta.regions.rect", d);
            text("meta.regions.kind", r.kind.other);
            opt_text("meta.regions.name", r.name);
            opt_text("meta.regions.description", r.description);
        }
    }
};

}  // namespace

std::optional<std::string> find_unstorable(const Meta& m) {
    Checker c;
    c.meta(m);
    return c.problem;
}

std::optional<std::string> find_unstorable(const Photo& p) {
    Checker c;
    if (const std::string* path = p.source.path()) c.text("source.path", *path);
    c.text("file_name", p.file_name);
    c.text("format", p.format);
    c.opt_text("captured", p.captured);
    c.text("imported", p.imported);
    c.meta(p.meta);
    c.settings("develop", p.develop);
    c.opt_text("edited", p.edited);
    for (const Version& v : p.versions) {
        c.text("versions.name", v.name);
        c.text("versions.created", v.created);
        c.settings("versions.settings", v.settings);
    }
    for (const HistoryStep& h : p.history) {
        c.text("history.label", h.label);
        c.settings("history.settings", h.settings);
    }
    if (p.duration) c.number("duration", *p.duration);
    if (p.as_shot_wb) {
        c.number("as_shot_wb", p.as_shot_wb->first);
        c.number("as_shot_wb", p.as_shot_wb->second);
    }
    c.opt_text("content_hash", p.content_hash);
    if (p.embedded_lens) {
        if (const auto& w = p.embedded_lens->warp) {
            for (const auto& plane : w->planes) {
                for (const double d : plane) c.number("embedded_lens.warp.planes", d);
            }
            c.number("embedded_lens.warp.center", w->center.x);
            c.number("embedded_lens.warp.center", w->center.y);
            c.number("embedded_lens.warp.radius", w->radius);
        }
        if (const auto& v = p.embedded_lens->vignette) {
            for (const double d : v->k) c.number("embedded_lens.vignette.k", d);
            c.number("embedded_lens.vignette.center", v->center.x);
            c.number("embedded_lens.vignette.center", v->center.y);
            c.number("embedded_lens.vignette.radius", v->radius);
        }
    }
    c.opt_text("copy_name", p.copy_name);
    c.settings("import_look", p.import_look);
    if (p.analysis) {
        c.number("analysis.sharpness", p.analysis->sharpness);
        c.number("analysis.clipped", p.analysis->clipped);
    }
    c.opt_text("preview_only", p.preview_only);
    return c.problem;
}

std::optional<std::string> find_unstorable(const Album& a) {
    Checker c;
    c.text("name", a.name);
    return c.problem;
}

}  // namespace vm::catalog
