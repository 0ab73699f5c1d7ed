// The compiled entry points of the catalog records' JSON form: every one runs the records' schemas.
#include <catalog/json.hpp>

#include "schema.hpp"

namespace vm::catalog {
namespace {

using json::fail;
using json::Result;
using json::Status;
using json::Value;

// Gives the catalog's records their compiled JSON functions: comparing, writing, hashing, reading,
// and turning into value trees and back. Nearly all are thin overloads that hand over to the
// generic templates in json, so the field lists stay in the schemas. Readers come in three kinds:
// from a lexer over text, from a buffered Value, and from a Value tree; the last two take the same
// argument type and differ in the json::Road they pass. Only the smart filter codec and the photo
// fingerprint add logic of their own.
template <class T>
Result<T> from_tree(const Value& v) {
    return json::from_value<T>(v, json::Road::Tree);
}

}  // namespace

// ---- smart filters ----

Status SmartCodec::read(json::Lexer& lex, std::shared_ptr<const SmartFilter>& out) const {
    // Null stands for no filter and gives an empty pointer. It still has to be consumed through
    // read_null, whose status is the result, so the lexer stands behind it for whatever comes
    // next.
    if (lex.peek() == json::Peek::Null) {
        out.reset();
        return lex.read_null();
    }
    // Filled while it can still be changed, and handed to `out` as a shared const filter only once
    // the read succeeded. On an error `out` keeps what it held.
    auto f = std::make_shared<Filter>();
    if (auto st = json::read(lex, *f); !st) return st;
    out = std::move(f);
    return {};
}

// The same rules as for text: null empties `out`, and a failed read leaves it alone. The caller's
// road is passed on, so the filter is read the same way as the record around it.
Status SmartCodec::read(Value& v, json::Road road, std::shared_ptr<const SmartFilter>& out) const {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto f = std::make_shared<Filter>();
    if (auto st = json::read(v, road, *f); !st) return st;
    out = std::move(f);
    return {};
}

// ---- equality ----

bool operator==(const Version& a, const Version& b) {
    // Compared through the generic template, so there is no list of members here to extend when a
    // record gains a field. The other comparisons work alike.
    return json::equal(a, b);
}
bool operator==(const HistoryStep& a, const HistoryStep& b) {
    return json::equal(a, b);
}
bool operator==(const Photo& a, const Photo& b) {
    return json::equal(a, b);
}
bool operator==(const Album& a, const Album& b) {
    return json::equal(a, b);
}

// ---- compact writers ----

void write(json::TokenWriter& w, const Photo& p) {
    // The json:: qualifier matters in all these writers: without it the call would pick this very
    // overload and recurse without end.
    json::write(w, p);
}
void write_without_baseline(json::TokenWriter& w, const Photo& p) {
    // The field to leave out is picked by its name as text, so this string has to be kept in step
    // with the schema.
    json::write_except(w, p, "local_baseline");
}
void write(json::TokenWriter& w, const Meta& m) {
    json::write(w, m);
}
void write(json::TokenWriter& w, const Region& r) {
    json::write(w, r);
}
void write(json::TokenWriter& w, const Source& s) {
    json::write(w, s);
}
void write(json::TokenWriter& w, const Version& v) {
    json::write(w, v);
}
void write(json::TokenWriter& w, const HistoryStep& h) {
    json::write(w, h);
}
void write(json::TokenWriter& w, const Analysis& a) {
    json::write(w, a);
}
void write(json::TokenWriter& w, const Album& a) {
    json::write(w, a);
}
void write(json::TokenWriter& w, const Stack& s) {
    json::write(w, s);
}
void write(json::TokenWriter& w, const PhotoMap& photos) {
    json::write(w, photos);
}
void write(json::TokenWriter& w, const AlbumMap& albums) {
    json::write(w, albums);
}
void write(json::TokenWriter& w, const StackMap& stacks) {
    json::write(w, stacks);
}
void write(json::TokenWriter& w, const LabelNames& names) {
    json::write(w, names);
}

// Hashes the photo's JSON as it is written, without building the text first. Photos that differ
// only in their local baseline get the same fingerprint, and any change to how a photo is written,
// even to a field's name, changes it.
std::uint64_t Photo::fingerprint() const {
    json::FnvSink sink;
    json::Writer<json::FnvSink> w(sink);
    write_without_baseline(w, *this);
    // The status is checked after the whole write, so the hash of half a photo is never returned.
    // A result of 0 therefore stands for a failed write.
    if (!w.status()) return 0;
    return sink.hash();
}

// ---- readers: JSON text and buffered content ----

#define VM_BOTH_ROADS(Ret, name)                        \
    json::Result<Ret> name(json::Lexer& lx) {           \
        return from_lexer<Ret>(lx);                     \
    }                                                   \
    json::Result<Ret> name(const json::Value& v) {      \
        return from_road<Ret>(v, json::Road::Buffered); \
    }

// Each use defines two overloads of one name: read_photo(Lexer&) reads text, and read_photo(const
// Value&) reads buffered content. For a Value that is a tree, the functions ending in _from_value
// take the other road.
VM_BOTH_ROADS(Photo, read_photo)
VM_BOTH_ROADS(Meta, read_meta)
VM_BOTH_ROADS(Region, read_region)
VM_BOTH_ROADS(RegionKind, read_region_kind)
VM_BOTH_ROADS(Source, read_source)
VM_BOTH_ROADS(Version, read_version)
VM_BOTH_ROADS(HistoryStep, read_history_step)
VM_BOTH_ROADS(std::vector<Version>, read_versions)
VM_BOTH_ROADS(std::vector<HistoryStep>, read_history)
VM_BOTH_ROADS(Analysis, read_analysis)
VM_BOTH_ROADS(std::optional<Analysis>, read_optional_analysis)
VM_BOTH_ROADS(Album, read_album)
VM_BOTH_ROADS(Stack, read_stack)
VM_BOTH_ROADS(MediaKind, read_media_kind)
VM_BOTH_ROADS(Flag, read_flag)
VM_BOTH_ROADS(ColorLabel, read_label)
VM_BOTH_ROADS(std::optional<ColorLabel>, read_optional_label)
VM_BOTH_ROADS(CopyrightStatus, read_copyright_status)
VM_BOTH_ROADS(std::vector<PhotoId>, read_photo_ids)
VM_BOTH_ROADS(std::vector<std::string>, read_texts)
VM_BOTH_ROADS(std::vector<ColorLabel>, read_labels)
VM_BOTH_ROADS(std::optional<std::uint64_t>, read_optional_id)

#undef VM_BOTH_ROADS

json::Result<PhotoMap> read_photo_map(json::Lexer& lx) {
    // The three record maps have a reader for text only, without the overload for buffered content
    // that the types above get.
    return from_lexer<PhotoMap>(lx);
}
json::Result<AlbumMap> read_album_map(json::Lexer& lx) {
    return from_lexer<AlbumMap>(lx);
}
json::Result<StackMap> read_stack_map(json::Lexer& lx) {
    return from_lexer<StackMap>(lx);
}

// Written out by hand, but the same pair as the macro makes: text here, buffered content below.
json::Result<LabelNames> read_label_names(json::Lexer& lx) {
    return from_lexer<LabelNames>(lx);
}
json::Result<LabelNames> read_label_names(const json::Value& v) {
    return from_road<LabelNames>(v, json::Road::Buffered);
}

// ---- value trees ----

Value to_value(const Photo& p) {
    // Qualified for the same reason as the writers: a plain to_value would call itself.
    return json::to_value(p);
}
Value to_value(const Meta& m) {
    return json::to_value(m);
}
Value to_value(const Region& r) {
    return json::to_value(r);
}
Value to_value(const Source& s) {
    return json::to_value(s);
}
Value to_value(const Version& v) {
    return json::to_value(v);
}
Value to_value(const HistoryStep& h) {
    return json::to_value(h);
}
Value to_value(const Analysis& a) {
    return json::to_value(a);
}
Value to_value(const RegionKind& k) {
    return json::to_value(k);
}
Value to_value(MediaKind k) {
    return json::to_value(k);
}
Value to_value(Flag f) {
    return json::to_value(f);
}
Value to_value(ColorLabel l) {
    return json::to_value(l);
}
Value to_value(CopyrightStatus c) {
    return json::to_value(c);
}
Value to_value(const std::vector<std::string>& texts) {
    return json::to_value(texts);
}

// These readers go through from_tree, so they take the tree road. A value that doesn't fit comes
// back as the error in the Result; no default is put in its place.
Result<MediaKind> media_kind_from_value(const Value& v) {
    return from_tree<MediaKind>(v);
}
Result<Flag> flag_from_value(const Value& v) {
    return from_tree<Flag>(v);
}
Result<ColorLabel> label_from_value(const Value& v) {
    return from_tree<ColorLabel>(v);
}
Result<std::vector<std::string>> texts_from_value(const Value& v) {
    return from_tree<std::vector<std::string>>(v);
}
Result<std::vector<ColorLabel>> labels_from_value(const Value& v) {
    return from_tree<std::vector<ColorLabel>>(v);
}
Result<std::vector<PhotoId>> photo_ids_from_value(const Value& v) {
    return from_tree<std::vector<PhotoId>>(v);
}

}  // namespace vm::catalog
