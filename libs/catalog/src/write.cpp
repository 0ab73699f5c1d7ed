// Compact writers of the catalog records. Members come in each record's declared order; the omission
// rules are the records' own. The same code writes into the journal buffer, the snapshot stream and
// the fingerprint hasher, so equal records give equal bytes on every sink.
#include <base/utf8.hpp>
#include <catalog/json.hpp>

#include "develop_io.hpp"

namespace vm::catalog {
namespace {

// A text that is not UTF-8 would be written as raw bytes that no reader accepts; such texts are
// refused before they reach a record (find_unstorable), and written here with each ill-formed
// sequence replaced so that whatever is written can be read back.
template <class Sink>
void text(json::Writer<Sink>& w, std::string_view s) {
    // Plain ASCII needs no further check, so "IMG_1.CR2" goes straight to the writer. The cast
    // matters where char is signed: the byte 0xC3 reads as -61 there and would not compare as 0x80
    // or above.
    bool ascii = true;
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii || base::is_utf8(s)) {
        w.string(s);
    } else {
        w.string(base::utf8_lossy(s));
    }
}

// The caller has already written the key, so an absent text has to give a null; a key with nothing
// after it would break the object. A present but empty text is written as "" and stays distinct
// from null.
template <class Sink>
void opt_text(json::Writer<Sink>& w, const std::optional<std::string>& s) {
    if (s)
        text(w, *s);
    else
        w.null();
}

// Both numbers go into an array in the order first, second, so {45.25, 6.5} becomes two elements
// in that order. The order is the meaning here, as the elements carry no names.
template <class Sink>
void pair(json::Writer<Sink>& w, const std::optional<std::pair<double, double>>& p) {
    if (!p) {
        w.null();
        return;
    }
    w.begin_array();
    w.f64(p->first);
    w.f64(p->second);
    w.end_array();
}

// The value is handed over as a float. Widened to double first, 2.8f would be 2.7999999523..., and
// its text could grow digits that the float does not hold.
template <class Sink>
void opt_f32(json::Writer<Sink>& w, const std::optional<float>& f) {
    if (f)
        w.f32(*f);
    else
        w.null();
}

template <class Sink>
void rect(json::Writer<Sink>& w, const geom::Rect& r) {
    w.begin_object();
    w.key("x0");
    w.f64(r.x0);
    w.key("y0");
    w.f64(r.y0);
    w.key("x1");
    w.f64(r.x1);
    w.key("y1");
    w.f64(r.y1);
    w.end_object();
}

// A null handle and a handle to default settings give the same bytes, and so the same fingerprint;
// the text alone does not tell them apart.
template <class Sink>
void settings(json::Writer<Sink>& w, const SettingsHandle& s) {
    // A record always holds settings; a missing handle is written as the default settings so that the
    // text stays readable.
    if (s)
        detail::write_settings(w, *s);
    else
        detail::write_settings(w, DevelopSettings{});
}

// The ids are written in the order of the vector, with repeats and ids of removed photos left in.
// Order therefore counts: {1, 3} and {3, 1} give different bytes. An empty list gives an empty
// array.
template <class Sink>
void photo_ids(json::Writer<Sink>& w, const std::vector<PhotoId>& ids) {
    w.begin_array();
    for (const PhotoId id : ids) w.u64(id.value);
    w.end_array();
}

// Keys of a JSON object are strings, so the id is printed into a local buffer first. The length
// comes from the returned end pointer, not from a terminator: 42 gives end - buf == 2. The view
// passed on points into that buffer, which is gone when this function returns.
template <class Sink>
void id_key(json::Writer<Sink>& w, std::uint64_t id) {
    char buf[json::kNumberBuffer];
    const char* end = json::format_u64(id, buf);
    w.key(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// Both public photo writers end here and differ in the one flag. The sequence of keys is part of
// what the fingerprint hashes, so moving a key changes the fingerprint of every photo. Absent
// values come in two forms: some members write null, others leave out their key as well.
template <class Sink>
void photo_body(json::Writer<Sink>& w, const Photo& p, bool with_baseline) {
    w.begin_object();
    w.key("id");
    w.u64(p.id.value);
    w.key("source");
    // This overload is defined further down. The call depends on Sink, so it is resolved when the
    // templates are instantiated at the end.
    write(w, p.source);
    w.key("file_name");
    text(w, p.file_name);
    w.key("kind");
    w.string(word(p.kind));
    w.key("format");
    text(w, p.format);
    w.key("width");
    w.u64(p.width);
    w.key("height");
    w.u64(p.height);
    w.key("file_size");
    w.u64(p.file_size);
    w.key("captured");
    opt_text(w, p.captured);
    w.key("imported");
    text(w, p.imported);
    w.key("meta");
    write(w, p.meta);
    w.key("rating");
    w.u64(p.rating);
    w.key("flag");
    w.string(word(p.flag));
    w.key("label");
    if (p.label)
        w.string(word(*p.label));
    else
        w.null();
    // A missing handle becomes default settings here, while a missing import_look further down
    // leaves out its whole member.
    w.key("develop");
    settings(w, p.develop);
    w.key("edited");
    opt_text(w, p.edited);
    w.key("versions");
    w.begin_array();
    for (const Version& v : p.versions) write(w, v);
    w.end_array();
    w.key("history");
    w.begin_array();
    for (const HistoryStep& h : p.history) write(w, h);
    w.end_array();
    w.key("deleted");
    w.boolean(p.deleted);
    // The member is written when true and left out when false, so its absence stands for false.
    if (p.local) {
        w.key("local");
        w.boolean(true);
    }
    w.key("duration");
    if (p.duration)
        w.f64(*p.duration);
    else
        w.null();
    w.key("as_shot_wb");
    pair(w, p.as_shot_wb);
    // From here on, an absent value omits the key too. The test is for presence, not for content:
    // a hash that is present but empty is still written.
    if (p.content_hash) {
        w.key("content_hash");
        text(w, *p.content_hash);
    }
    if (p.embedded_lens) {
        w.key("embedded_lens");
        detail::write_lens(w, *p.embedded_lens);
    }
    if (p.copy_of) {
        w.key("copy_of");
        w.u64(p.copy_of->value);
    }
    if (p.copy_name) {
        w.key("copy_name");
        text(w, *p.copy_name);
    }
    if (p.import_look) {
        w.key("import_look");
        detail::write_settings(w, *p.import_look);
    }
    if (p.analysis) {
        w.key("analysis");
        write(w, *p.analysis);
    }
    if (p.preview_only) {
        w.key("preview_only");
        text(w, *p.preview_only);
    }
    // For a photo without a baseline, both values of the flag give the same bytes.
    if (with_baseline && p.local_baseline) {
        w.key("local_baseline");
        w.u64(*p.local_baseline);
    }
    w.end_object();
}

}  // namespace

template <class Sink>
void write(json::Writer<Sink>& w, const Photo& p) {
    photo_body(w, p, true);
}

// Two photos that differ in nothing but local_baseline give the same bytes here, which is what
// Photo::fingerprint builds on.
template <class Sink>
void write_without_baseline(json::Writer<Sink>& w, const Photo& p) {
    photo_body(w, p, false);
}

template <class Sink>
void write(json::Writer<Sink>& w, const Meta& m) {
    w.begin_object();
    w.key("camera");
    text(w, m.camera);
    w.key("lens");
    text(w, m.lens);
    w.key("focal_mm");
    opt_f32(w, m.focal_mm);
    w.key("aperture");
    opt_f32(w, m.aperture);
    w.key("shutter");
    text(w, m.shutter);
    w.key("iso");
    if (m.iso)
        w.u64(*m.iso);
    else
        w.null();
    w.key("location");
    text(w, m.location);
    w.key("city");
    text(w, m.city);
    w.key("state");
    text(w, m.state);
    w.key("country");
    text(w, m.country);
    w.key("gps");
    pair(w, m.gps);
    w.key("title");
    text(w, m.title);
    w.key("caption");
    text(w, m.caption);
    w.key("alt_text");
    text(w, m.alt_text);
    w.key("extended_description");
    text(w, m.extended_description);
    w.key("copyright");
    text(w, m.copyright);
    if (m.copyright_status != CopyrightStatus::Unknown) {
        w.key("copyright_status");
        w.string(word(m.copyright_status));
    }
    if (!m.usage_terms.empty()) {
        w.key("usage_terms");
        text(w, m.usage_terms);
    }
    if (!m.copyright_url.empty()) {
        w.key("copyright_url");
        text(w, m.copyright_url);
    }
    w.key("creator");
    text(w, m.creator);
    w.key("keywords");
    w.begin_array();
    for (const std::string& k : m.keywords) text(w, k);
    w.end_array();
    // An empty region list leaves out its key, unlike the keywords above, which are written as an
    // empty array.
    if (!m.regions.empty()) {
        w.key("regions");
        w.begin_array();
        for (const Region& r : m.regions) write(w, r);
        w.end_array();
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const Region& r) {
    w.begin_object();
    w.key("rect");
    rect(w, r.rect);
    w.key("kind");
    // This tag carries a text of its own, so the kind becomes an object such as {"Other":"x"}; the
    // remaining tags become a plain string.
    if (r.kind.tag == RegionKind::Tag::Other) {
        w.begin_object();
        w.key("Other");
        text(w, r.kind.other);
        w.end_object();
    } else {
        // The tag's number is the index, so the word table must follow the order of the
        // enumerators and have an entry for each tag that gets here.
        w.string(kRegionKindWords[static_cast<std::size_t>(r.kind.tag)]);
    }
    w.key("name");
    opt_text(w, r.name);
    w.key("description");
    opt_text(w, r.description);
    w.end_object();
}

// The "type" member comes first and tells a reader which member follows: "path" for a file,
// "scene" for a demo.
template <class Sink>
void write(json::Writer<Sink>& w, const Source& s) {
    w.begin_object();
    w.key("type");
    if (const auto* f = std::get_if<Source::File>(&s.value)) {
        w.string("file");
        w.key("path");
        text(w, f->path);
    } else {
        w.string("demo");
        w.key("scene");
        // std::get throws std::bad_variant_access if the variant holds neither of the two, so a
        // further alternative of Source needs its own branch.
        w.u64(std::get<Source::Demo>(s.value).scene);
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const Version& v) {
    w.begin_object();
    w.key("name");
    text(w, v.name);
    w.key("created");
    text(w, v.created);
    w.key("settings");
    settings(w, v.settings);
    w.key("auto");
    w.boolean(v.auto_);
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const HistoryStep& h) {
    w.begin_object();
    w.key("label");
    text(w, h.label);
    w.key("settings");
    settings(w, h.settings);
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const Analysis& a) {
    w.begin_object();
    w.key("sharpness");
    w.f32(a.sharpness);
    w.key("clipped");
    w.f32(a.clipped);
    w.key("group");
    if (a.group)
        w.u64(*a.group);
    else
        w.null();
    w.key("best");
    w.boolean(a.best);
    w.end_object();
}

// A missing parent or cover is written as null, while smart, quick and order leave out their key.
template <class Sink>
void write(json::Writer<Sink>& w, const Album& a) {
    w.begin_object();
    w.key("id");
    w.u64(a.id.value);
    w.key("name");
    text(w, a.name);
    w.key("parent");
    if (a.parent)
        w.u64(a.parent->value);
    else
        w.null();
    w.key("folder");
    w.boolean(a.folder);
    w.key("photos");
    photo_ids(w, a.photos);
    w.key("cover");
    if (a.cover)
        w.u64(a.cover->value);
    else
        w.null();
    if (a.smart) {
        w.key("smart");
        // The rules go out from the JSON value kept with them, not from parsed fields such as
        // smart->album.
        json::write_value(w, a.smart->value);
    }
    if (a.quick) {
        w.key("quick");
        w.boolean(true);
    }
    // Presence is tested, not the number, so an order of 0 is written and stays distinct from no
    // order.
    if (a.order) {
        w.key("order");
        w.u64(*a.order);
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const Stack& s) {
    w.begin_object();
    w.key("id");
    w.u64(s.id.value);
    w.key("photos");
    photo_ids(w, s.photos);
    w.key("collapsed");
    w.boolean(s.collapsed);
    w.end_object();
}

// Each id appears twice, as the key and as the record's own "id" member. Members follow the
// iteration order of the map, so equal catalogs give equal bytes as long as that order depends on
// the keys alone. The stored pointers must not be null, as each is dereferenced.
template <class Sink>
void write(json::Writer<Sink>& w, const PhotoMap& photos) {
    w.begin_object();
    for (const auto& [id, p] : photos) {
        id_key(w, id.value);
        write(w, *p);
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const AlbumMap& albums) {
    w.begin_object();
    for (const auto& [id, a] : albums) {
        id_key(w, id.value);
        write(w, a);
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const StackMap& stacks) {
    w.begin_object();
    for (const auto& [id, s] : stacks) {
        id_key(w, id.value);
        write(w, s);
    }
    w.end_object();
}

template <class Sink>
void write(json::Writer<Sink>& w, const LabelNames& names) {
    w.begin_object();
    for (const auto& [label, name] : names) {
        w.key(word(label));
        text(w, name);
    }
    w.end_object();
}

// The template bodies live in this source file, so other translation units can link only to the
// instantiations listed here. A new overload needs its line in this macro, and a new sink needs a
// use of the macro below.
#define VM_CATALOG_WRITERS(Sink)                                             \
    template void write(json::Writer<Sink>&, const Photo&);                  \
    template void write_without_baseline(json::Writer<Sink>&, const Photo&); \
    template void write(json::Writer<Sink>&, const Meta&);                   \
    template void write(json::Writer<Sink>&, const Region&);                 \
    template void write(json::Writer<Sink>&, const Source&);                 \
    template void write(json::Writer<Sink>&, const Version&);                \
    template void write(json::Writer<Sink>&, const HistoryStep&);            \
    template void write(json::Writer<Sink>&, const Analysis&);               \
    template void write(json::Writer<Sink>&, const Album&);                  \
    template void write(json::Writer<Sink>&, const Stack&);                  \
    template void write(json::Writer<Sink>&, const PhotoMap&);               \
    template void write(json::Writer<Sink>&, const AlbumMap&);               \
    template void write(json::Writer<Sink>&, const StackMap&);               \
    template void write(json::Writer<Sink>&, const LabelNames&);

VM_CATALOG_WRITERS(json::BufferSink)
VM_CATALOG_WRITERS(json::StreamSink)
VM_CATALOG_WRITERS(json::FnvSink)

#undef VM_CATALOG_WRITERS

std::uint64_t Photo::fingerprint() const {
    // The photo is hashed while it is being written: the sink takes in the bytes of the record's
    // text, and no copy of the text is kept here.
    json::FnvSink sink;
    json::Writer<json::FnvSink> w(sink);
    write_without_baseline(w, *this);
    // A sink that reports a failure gives 0 instead of the hash it has reached so far.
    if (!sink.status()) return 0;
    return sink.hash();
}

}  // namespace vm::catalog
