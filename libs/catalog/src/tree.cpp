// Catalog records as JSON value trees (command results, the control channel), the enumeration and
// list readers of value trees, and the check that a record can be stored.
#include <base/utf8.hpp>
#include <catalog/json.hpp>
#include <cmath>
#include <develop/settings.hpp>

#include "develop_io.hpp"

namespace vm::catalog {
namespace {

using json::fail;
using json::Result;
using json::Value;

// Text that is not UTF-8 goes through the lossy conversion, so building a tree does not fail on
// it, but the original bytes cannot be recovered from the result. find_unstorable() reports such
// text instead of replacing it.
Value text(std::string_view s) {
    if (base::is_utf8(s)) return Value(s);
    return Value(base::utf8_lossy(s));
}

// An absent text becomes a default Value, so its key still appears in the object; fields whose key
// is to be left out are tested by the caller.
Value opt_text(const std::optional<std::string>& s) {
    return s ? text(*s) : Value();
}

// A present pair becomes an array of two numbers in the order first, second: (48.5, 11.25) gives
// [48.5, 11.25].
Value pair(const std::optional<std::pair<double, double>>& p) {
    if (!p) return Value();
    json::Array a;
    a.emplace_back(p->first);
    a.emplace_back(p->second);
    return Value(std::move(a));
}

Value opt_f32(const std::optional<float>& f) {
    return f ? Value(*f) : Value();
}

Value rect(const geom::Rect& r) {
    Value o = Value::object();
    o.set("x0", r.x0);
    o.set("y0", r.y0);
    o.set("x1", r.x1);
    o.set("y1", r.y1);
    return o;
}

// A null handle is written as the full default settings, so a reader finds a settings value here
// in either case and cannot tell the two apart.
Value settings(const SettingsHandle& s) {
    return s ? detail::settings_value(*s) : detail::settings_value(DevelopSettings{});
}

// Reads an enumeration written as a plain word or as an object with that word as its only key and
// null as its value: "b" and {"b": null} give the same result. The position in `words` is cast to
// the enumeration, so the table must list its words in the order of the enumerators, counted from
// 0 without gaps.
template <class E, std::size_t N>
Result<E> enum_from_value(const Value& v, const std::array<std::string_view, N>& words) {
    const std::span<const std::string_view> list(words);
    auto find = [&](std::string_view w) -> Result<E> {
        for (std::size_t i = 0; i < N; ++i) {
            // With the words "a", "b", "c", the text "b" matches at i = 1 and gives the enumerator
            // whose value is 1. The comparison is exact, case included.
            if (words[i] == w) return static_cast<E>(i);
        }
        return fail(json::unknown_variant(w, list));
    };
    if (v.is_string()) return find(v.as_string());
    if (v.is_object()) {
        const json::Object& o = v.as_object();
        // Must come before members().front(), which needs at least one member; {} and objects with
        // two keys end here.
        if (o.size() != 1) return fail(json::invalid_value(json::kFoundMap, "map with a single key"));
        const auto& [key, inner] = o.members().front();
        auto e = find(key);
        // An unknown word is reported ahead of a wrong inner value, so {"x": 5} fails for "x" and
        // not for the 5.
        if (!e) return e;
        if (!inner.is_null()) return fail(json::invalid_type(json::describe(inner), "unit"));
        return e;
    }
    return fail(json::invalid_type(json::describe(v), "string or map"));
}

// Non-finite numbers and texts that are not UTF-8 cannot be stored (they would not read back).
struct Checker {
    // Holds the first problem found. The checks below do nothing once it is set, so callers can
    // run them in a row without testing after each one, and the order of the calls decides which
    // problem is reported.
    std::optional<std::string> problem;

    // `where` is turned into a string only when there is a problem, so a clean record costs no
    // allocation for paths.
    void text(std::string_view where, std::string_view s) {
        if (!problem && !base::is_utf8(s)) problem = std::string(where) + " is not valid UTF-8";
    }
    void opt_text(std::string_view where, const std::optional<std::string>& s) {
        if (s) text(where, *s);
    }
    // Float fields arrive widened to double, which keeps finite values finite and leaves
    // infinities and NaN as they are.
    void number(std::string_view where, double d) {
        if (!problem && !std::isfinite(d)) problem = std::string(where) + " is not a finite number";
    }
    // Testing `problem` first also spares the walk through the settings. A null handle passes, as
    // there is nothing to check. The path from the settings' own check is appended to `where`:
    // "versions.settings" and "develop.masks[0].name" would join with a dot between them.
    void settings(std::string_view where, const SettingsHandle& s) {
        if (problem || !s) return;
        if (auto bad = develop::find_unstorable(*s)) problem = std::string(where) + "." + *bad;
    }
    // The paths start with "meta." in full, so a Meta checked alone and one checked inside a photo
    // report the same names.
    void meta(const Meta& m) {
        text("meta.camera", m.camera);
        text("meta.lens", m.lens);
        if (m.focal_mm) number("meta.focal_mm", *m.focal_mm);
        if (m.aperture) number("meta.aperture", *m.aperture);
        text("meta.shutter", m.shutter);
        // Pointers to the record's own strings, so that the table copies no text; they are used
        // only while `m` is alive.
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
            // Both numbers report the same path, so the message does not tell which of them is
            // bad. The list elements below carry no index either.
            number("meta.gps", m.gps->first);
            number("meta.gps", m.gps->second);
        }
        for (const std::string& k : m.keywords) text("meta.keywords", k);
        for (const Region& r : m.regions) {
            for (const double d : {r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1})
                number("meta.regions.rect", d);
            // Checked whatever the tag is, so a bad text left in `other` is reported even when
            // to_value() would write only the tag's word.
            text("meta.regions.kind", r.kind.other);
            opt_text("meta.regions.name", r.name);
            opt_text("meta.regions.description", r.description);
        }
    }
};

}  // namespace

Value to_value(MediaKind k) {
    return Value(word(k));
}
Value to_value(Flag f) {
    return Value(word(f));
}
Value to_value(ColorLabel l) {
    return Value(word(l));
}
Value to_value(CopyrightStatus c) {
    return Value(word(c));
}

// The tag is used as an index into the word table, whose order must therefore match the tags.
// Other has no word of its own and carries its text along: "Pet" gives {"Other": "Pet"}.
Value to_value(const RegionKind& k) {
    if (k.tag != RegionKind::Tag::Other) return Value(kRegionKindWords[static_cast<std::size_t>(k.tag)]);
    Value o = Value::object();
    o.set("Other", text(k.other));
    return o;
}

Value to_value(const std::vector<std::string>& texts) {
    json::Array a;
    a.reserve(texts.size());
    for (const std::string& t : texts) a.push_back(text(t));
    return Value(std::move(a));
}

Value to_value(const Region& r) {
    Value o = Value::object();
    o.set("rect", rect(r.rect));
    o.set("kind", to_value(r.kind));
    o.set("name", opt_text(r.name));
    o.set("description", opt_text(r.description));
    return o;
}

Value to_value(const Source& s) {
    Value o = Value::object();
    if (const auto* f = std::get_if<Source::File>(&s.value)) {
        o.set("type", "file");
        o.set("path", text(f->path));
    } else {
        // What is not a File is taken to be a Demo. std::get throws on a different alternative, so
        // a new kind of source needs its own branch before this one.
        o.set("type", "demo");
        o.set("scene", std::get<Source::Demo>(s.value).scene);
    }
    return o;
}

// Most keys are written even when the value is empty or absent, so their presence says nothing
// about the content; the exceptions are the fields guarded by an if.
Value to_value(const Meta& m) {
    Value o = Value::object();
    o.set("camera", text(m.camera));
    o.set("lens", text(m.lens));
    o.set("focal_mm", opt_f32(m.focal_mm));
    o.set("aperture", opt_f32(m.aperture));
    o.set("shutter", text(m.shutter));
    o.set("iso", m.iso ? Value(*m.iso) : Value());
    o.set("location", text(m.location));
    o.set("city", text(m.city));
    o.set("state", text(m.state));
    o.set("country", text(m.country));
    o.set("gps", pair(m.gps));
    o.set("title", text(m.title));
    o.set("caption", text(m.caption));
    o.set("alt_text", text(m.alt_text));
    o.set("extended_description", text(m.extended_description));
    o.set("copyright", text(m.copyright));
    // Left out at its default, like the two texts below and the regions: a reader has to take a
    // missing key as Unknown or empty.
    if (m.copyright_status != CopyrightStatus::Unknown)
        o.set("copyright_status", to_value(m.copyright_status));
    if (!m.usage_terms.empty()) o.set("usage_terms", text(m.usage_terms));
    if (!m.copyright_url.empty()) o.set("copyright_url", text(m.copyright_url));
    o.set("creator", text(m.creator));
    o.set("keywords", to_value(m.keywords));
    if (!m.regions.empty()) {
        json::Array a;
        for (const Region& r : m.regions) a.push_back(to_value(r));
        o.set("regions", Value(std::move(a)));
    }
    return o;
}

Value to_value(const Version& v) {
    Value o = Value::object();
    o.set("name", text(v.name));
    o.set("created", text(v.created));
    o.set("settings", settings(v.settings));
    o.set("auto", v.auto_);
    return o;
}

Value to_value(const HistoryStep& h) {
    Value o = Value::object();
    o.set("label", text(h.label));
    o.set("settings", settings(h.settings));
    return o;
}

Value to_value(const Analysis& a) {
    Value o = Value::object();
    o.set("sharpness", a.sharpness);
    o.set("clipped", a.clipped);
    o.set("group", a.group ? Value(*a.group) : Value());
    o.set("best", a.best);
    return o;
}

// Absent values take two forms here. Some, such as "captured", "label" and "duration", keep their
// key with a default Value; others, such as "content_hash" and "copy_of", lose the key. Moving a
// field from one form to the other changes what readers of the tree see.
Value to_value(const Photo& p) {
    Value o = Value::object();
    o.set("id", p.id.value);
    o.set("source", to_value(p.source));
    o.set("file_name", text(p.file_name));
    o.set("kind", to_value(p.kind));
    o.set("format", text(p.format));
    o.set("width", p.width);
    o.set("height", p.height);
    o.set("file_size", p.file_size);
    o.set("captured", opt_text(p.captured));
    o.set("imported", text(p.imported));
    o.set("meta", to_value(p.meta));
    o.set("rating", p.rating);
    o.set("flag", to_value(p.flag));
    o.set("label", p.label ? to_value(*p.label) : Value());
    o.set("develop", settings(p.develop));
    o.set("edited", opt_text(p.edited));
    // Versions and history are written as arrays even when empty, in the order the photo holds
    // them.
    json::Array versions;
    for (const Version& v : p.versions) versions.push_back(to_value(v));
    o.set("versions", Value(std::move(versions)));
    json::Array history;
    for (const HistoryStep& h : p.history) history.push_back(to_value(h));
    o.set("history", Value(std::move(history)));
    o.set("deleted", p.deleted);
    // Written only when true, so a missing key means false, unlike "deleted" above.
    if (p.local) o.set("local", true);
    o.set("duration", p.duration ? Value(*p.duration) : Value());
    o.set("as_shot_wb", pair(p.as_shot_wb));
    if (p.content_hash) o.set("content_hash", text(*p.content_hash));
    if (p.embedded_lens) o.set("embedded_lens", detail::lens_value(*p.embedded_lens));
    if (p.copy_of) o.set("copy_of", p.copy_of->value);
    if (p.copy_name) o.set("copy_name", text(*p.copy_name));
    // Guarded and passed to settings_value() directly: settings() would turn a missing look into
    // the default settings, and the difference would be lost.
    if (p.import_look) o.set("import_look", detail::settings_value(*p.import_look));
    if (p.analysis) o.set("analysis", to_value(*p.analysis));
    if (p.preview_only) o.set("preview_only", text(*p.preview_only));
    // The condition asks whether there is a value, not what it is; the same holds for the guarded
    // texts above, which are written even when empty.
    if (p.local_baseline) o.set("local_baseline", *p.local_baseline);
    return o;
}

Result<MediaKind> media_kind_from_value(const Value& v) {
    return enum_from_value<MediaKind>(v, kMediaKindWords);
}
Result<Flag> flag_from_value(const Value& v) {
    return enum_from_value<Flag>(v, kFlagWords);
}
Result<ColorLabel> label_from_value(const Value& v) {
    return enum_from_value<ColorLabel>(v, kLabelWords);
}

// One element of the wrong type fails the whole list, and no partial result is returned. Order and
// duplicates are kept, and an empty array gives an empty list.
Result<std::vector<std::string>> texts_from_value(const Value& v) {
    if (!v.is_array()) return fail(json::invalid_type(json::describe(v), "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
        if (!e.is_string()) return fail(json::invalid_type(json::describe(e), "a string"));
        out.push_back(e.as_string());
    }
    return out;
}

Result<std::vector<ColorLabel>> labels_from_value(const Value& v) {
    if (!v.is_array()) return fail(json::invalid_type(json::describe(v), "a sequence"));
    std::vector<ColorLabel> out;
    for (const Value& e : v.as_array()) {
        auto l = label_from_value(e);
        // The element's own error is passed on unchanged, without its position in the list.
        if (!l) return fail(std::move(l).error());
        out.push_back(*l);
    }
    return out;
}

Result<std::vector<PhotoId>> photo_ids_from_value(const Value& v) {
    if (!v.is_array()) return fail(json::invalid_type(json::describe(v), "a sequence"));
    std::vector<PhotoId> out;
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
        // Only the unsigned kind is accepted, so an id is never converted from a signed number.
        if (e.kind() == json::Kind::U64) {
            out.push_back(PhotoId{e.as_u64()});
        } else if (e.kind() == json::Kind::I64) {
            // A signed integer such as -3 is reported as a bad value, while other kinds, such as
            // the text "7", are reported below as the wrong type.
            return fail(json::invalid_value(json::describe(e), "u64"));
        } else {
            return fail(json::invalid_type(json::describe(e), "u64"));
        }
    }
    return out;
}

std::optional<std::string> find_unstorable(const Meta& m) {
    Checker c;
    c.meta(m);
    return c.problem;
}

// Checks the fields one after the other and returns the first problem. A photo with a bad file
// name and an infinite duration gives "file_name is not valid UTF-8"; the duration shows up only
// once the name is repaired. A new text or floating-point field needs a line here, since nothing
// in this function derives the checks from the record.
std::optional<std::string> find_unstorable(const Photo& p) {
    Checker c;
    // The pointer is null for a source without a path, which then has nothing to check.
    if (const std::string* path = p.source.path()) c.text("source.path", *path);
    c.text("file_name", p.file_name);
    c.text("format", p.format);
    c.opt_text("captured", p.captured);
    c.text("imported", p.imported);
    c.meta(p.meta);
    c.settings("develop", p.develop);
    c.opt_text("edited", p.edited);
    // The loop goes on after a problem, but its calls then return at once and the first message
    // stays.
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
    // The warp and the vignette are each optional within the lens, so either may be checked
    // without the other.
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
    // A null look passes, which agrees with to_value() leaving the key out.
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
