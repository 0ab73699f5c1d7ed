// The JSON form of the catalog records: one compact writer per record (into a growing buffer, the
// buffered snapshot stream or the fingerprint hasher), readers from JSON text and from buffered
// content, and value-tree conversions.
//
//   std::string text = catalog::to_compact(photo);             // {"id":1,"source":{...},...}
//   json::Lexer lx(text);
//   json::Result<Photo> back = catalog::read_photo(lx);        // errors carry line and column
//   json::Value buffered = *json::parse(text, json::ParseMode::Buffered);
//   json::Result<Photo> again = catalog::read_photo(buffered); // errors carry no position
//
// Writers never fail on their own; a record written as a top-level value has reached the sink when
// the writer returns (nested in a caller's object, when that object is closed). A failing StreamSink
// keeps its first error (sticky), which the caller reads from the sink's status() or flush().
#pragma once

#include <catalog/filter.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog {

using PhotoMap = std::map<PhotoId, std::shared_ptr<const Photo>>;
using AlbumMap = std::map<AlbumId, Album>;
// Each album's number of photos, in ascending id order (catalog/match.hpp).
using AlbumCountList = std::vector<std::pair<AlbumId, std::uint64_t>>;
using StackMap = std::map<StackId, Stack>;
using LabelNames = std::map<ColorLabel, std::string>;

// ---- compact writers (into any sink: the growing buffer, the snapshot stream, the hasher) --------

void write(json::TokenWriter& w, const Photo& p);
// The photo without its local_baseline: the byte stream of its fingerprint.
void write_without_baseline(json::TokenWriter& w, const Photo& p);
void write(json::TokenWriter& w, const Meta& m);
void write(json::TokenWriter& w, const Region& r);
void write(json::TokenWriter& w, const Source& s);
void write(json::TokenWriter& w, const Version& v);
void write(json::TokenWriter& w, const HistoryStep& h);
void write(json::TokenWriter& w, const Analysis& a);
void write(json::TokenWriter& w, const Album& a);
void write(json::TokenWriter& w, const Stack& s);
// Maps: identifier keys in ascending numeric order as quoted decimals; labels in label order.
void write(json::TokenWriter& w, const PhotoMap& photos);
void write(json::TokenWriter& w, const AlbumMap& albums);
void write(json::TokenWriter& w, const StackMap& stacks);
void write(json::TokenWriter& w, const LabelNames& names);

// Compact text of one record in a fresh buffer.
template <class T>
std::string to_compact(const T& record) {
    std::string out;
    json::BufferSink sink(out);
    json::Writer<json::BufferSink> w(sink);
    write(w, record);
    return out;
}

// ---- readers: JSON text (the lexer positioned at the value) and buffered content --------------

json::Result<Photo> read_photo(json::Lexer& lx);
json::Result<Photo> read_photo(const json::Value& v);
json::Result<Meta> read_meta(json::Lexer& lx);
json::Result<Meta> read_meta(const json::Value& v);
json::Result<Region> read_region(json::Lexer& lx);
json::Result<Region> read_region(const json::Value& v);
json::Result<Source> read_source(json::Lexer& lx);
json::Result<Source> read_source(const json::Value& v);
json::Result<Version> read_version(json::Lexer& lx);
json::Result<Version> read_version(const json::Value& v);
json::Result<HistoryStep> read_history_step(json::Lexer& lx);
json::Result<HistoryStep> read_history_step(const json::Value& v);
json::Result<std::vector<Version>> read_versions(json::Lexer& lx);
json::Result<std::vector<Version>> read_versions(const json::Value& v);
json::Result<std::vector<HistoryStep>> read_history(json::Lexer& lx);
json::Result<std::vector<HistoryStep>> read_history(const json::Value& v);
json::Result<Analysis> read_analysis(json::Lexer& lx);
json::Result<Analysis> read_analysis(const json::Value& v);
json::Result<std::optional<Analysis>> read_optional_analysis(json::Lexer& lx);
json::Result<std::optional<Analysis>> read_optional_analysis(const json::Value& v);
json::Result<Album> read_album(json::Lexer& lx);
json::Result<Album> read_album(const json::Value& v);
json::Result<Stack> read_stack(json::Lexer& lx);
json::Result<Stack> read_stack(const json::Value& v);

json::Result<MediaKind> read_media_kind(json::Lexer& lx);
json::Result<MediaKind> read_media_kind(const json::Value& v);
json::Result<Flag> read_flag(json::Lexer& lx);
json::Result<Flag> read_flag(const json::Value& v);
json::Result<ColorLabel> read_label(json::Lexer& lx);
json::Result<ColorLabel> read_label(const json::Value& v);
json::Result<std::optional<ColorLabel>> read_optional_label(json::Lexer& lx);
json::Result<std::optional<ColorLabel>> read_optional_label(const json::Value& v);
json::Result<CopyrightStatus> read_copyright_status(json::Lexer& lx);
json::Result<CopyrightStatus> read_copyright_status(const json::Value& v);
json::Result<RegionKind> read_region_kind(json::Lexer& lx);
json::Result<RegionKind> read_region_kind(const json::Value& v);

// Lists of photo identifiers, of texts and of labels; null is not an empty list.
json::Result<std::vector<PhotoId>> read_photo_ids(json::Lexer& lx);
json::Result<std::vector<PhotoId>> read_photo_ids(const json::Value& v);
json::Result<std::vector<std::string>> read_texts(json::Lexer& lx);
json::Result<std::vector<std::string>> read_texts(const json::Value& v);
json::Result<std::vector<ColorLabel>> read_labels(json::Lexer& lx);
json::Result<std::vector<ColorLabel>> read_labels(const json::Value& v);
// An optional identifier: null or an unsigned 64-bit integer.
json::Result<std::optional<std::uint64_t>> read_optional_id(json::Lexer& lx);
json::Result<std::optional<std::uint64_t>> read_optional_id(const json::Value& v);

// The snapshot's maps (JSON text only): keys are decimal identifiers in quotes; a repeated key keeps
// its last record.
json::Result<PhotoMap> read_photo_map(json::Lexer& lx);
json::Result<AlbumMap> read_album_map(json::Lexer& lx);
json::Result<StackMap> read_stack_map(json::Lexer& lx);
// The library's label display names: keys are label words, the last occurrence wins.
json::Result<LabelNames> read_label_names(json::Lexer& lx);
json::Result<LabelNames> read_label_names(const json::Value& v);

// ---- value trees ----------------------------------------------------------------------------

json::Value to_value(const Photo& p);
json::Value to_value(const Meta& m);
json::Value to_value(const Region& r);
json::Value to_value(const Source& s);
json::Value to_value(const Version& v);
json::Value to_value(const HistoryStep& h);
json::Value to_value(const Analysis& a);
json::Value to_value(const RegionKind& k);
json::Value to_value(MediaKind k);
json::Value to_value(Flag f);
json::Value to_value(ColorLabel l);
json::Value to_value(CopyrightStatus c);
json::Value to_value(const std::vector<std::string>& texts);

// Enumerations and lists read from a value tree: the exact word, or a one-key object whose value is
// null; lists must be arrays.
json::Result<MediaKind> media_kind_from_value(const json::Value& v);
json::Result<Flag> flag_from_value(const json::Value& v);
json::Result<ColorLabel> label_from_value(const json::Value& v);
json::Result<std::vector<std::string>> texts_from_value(const json::Value& v);
json::Result<std::vector<ColorLabel>> labels_from_value(const json::Value& v);
json::Result<std::vector<PhotoId>> photo_ids_from_value(const json::Value& v);

// ---- safety ---------------------------------------------------------------------------------

// Why a record cannot be stored, or none: a text that is not valid UTF-8 (a file path from a Linux
// file system may hold any bytes) or a number that is not finite would be written in a form that
// can never be read back, and the library would no longer open. Callers refuse such records.
std::optional<std::string> find_unstorable(const Photo& p);
std::optional<std::string> find_unstorable(const Meta& m);
std::optional<std::string> find_unstorable(const Album& a);

}  // namespace vm::catalog
