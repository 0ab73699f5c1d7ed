// Reading catalog records on both roads: every rule's outcome and message, from JSON text (with the
// reader's position) and from buffered content (document order, no position of its own).
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <functional>
#include <string>

namespace vm::catalog {
namespace {

// Outcome of one read: "ok" or the error message (without its position).
struct Outcome {
    // Expected from the reader that takes characters straight from a lexer. It meets problems in
    // the order of the text, so an array with one element too many fails where the list should
    // have closed: `[5200,3,1]` for a pair gives `trailing characters`.
    std::string text;
    // Expected after the whole text has been parsed into a value. The complete list is at hand
    // there, so the same `[5200,3,1]` is reported by its length, 3 instead of 2.
    std::string buffered;
};

// These two pointer types do the overload selection. The read functions share one name for both
// roads, so `reader<Photo>(read_photo, read_photo)` passes the same name twice and each parameter
// type picks its own overload.
template <class T>
using TextReader = json::Result<T> (*)(json::Lexer&);
template <class T>
using BufReader = json::Result<T> (*)(const json::Value&);

// Hides the record type behind two plain functions, so that one table can hold cases for photos,
// flags and albums alike. The value read is dropped; the tests below that need it call the read
// functions themselves.
struct Reader {
    std::function<json::Status(json::Lexer&)> text;
    std::function<json::Status(const json::Value&)> buffered;
};

// T has to be named by the caller, because an overloaded function name alone gives the compiler
// nothing to deduce it from.
template <class T>
Reader reader(TextReader<T> t, BufReader<T> b) {
    return Reader{[t](json::Lexer& lx) -> json::Status {
                      auto r = t(lx);
                      if (!r) return json::fail(std::move(r).error());
                      // An "ok" on this road needs the end of the text to be accepted as well as
                      // the value before it.
                      return lx.finish();
                  },
                  [b](const json::Value& v) -> json::Status {
                      // No closing step here: the text was used up by the parser before this
                      // reader is called.
                      auto r = b(v);
                      if (!r) return json::fail(std::move(r).error());
                      return {};
                  }};
}

std::string run_text(const Reader& r, const std::string& json) {
    json::Lexer lx(json);
    auto s = r.text(lx);
    if (s) return "ok";
    // Each failure on the text road has to know its place in the text, so this is checked for the
    // whole table and not only in the position test.
    EXPECT_TRUE(s.error().has_position()) << "text-road error without position: " << s.error().message;
    return s.error().message;
}

std::string run_buffered(const Reader& r, const std::string& json) {
    // Broken syntax already fails here, before the reader runs. Rows such as `"deleted":tru` or
    // `"\q"` therefore get their buffered message from the parser.
    auto v = json::parse(json, json::ParseMode::Buffered);
    // Returned before the position check below, which applies to errors raised by the readers and
    // not to those of the parser.
    if (!v) return v.error().message;
    auto s = r.buffered(*v);
    if (s) return "ok";
    // A buffered value no longer knows where it stood in the text, so an error from its reader
    // must not claim a place.
    EXPECT_FALSE(s.error().has_position()) << "buffered error with a position: " << s.error().message;
    return s.error().message;
}

// In array form members go by position, and the length reported is the index of the first required
// member that is missing. `[1,{...},"x"]` has three elements but fails with length 4: the fourth
// place, the kind, has a default, and the fifth, the format, has none. Arrays may stop once the
// required members are given, which is after the eleventh place, `develop`; more than 30 elements
// are refused.
const Reader kPhoto = reader<Photo>(read_photo, read_photo);
// No member is required, so both `{}` and `[]` are read, but null is not. A key that does not
// match exactly is skipped with its value: `altText` may hold a number without an error. Known
// members keep their types, so a null camera or keyword list fails.
const Reader kMeta = reader<Meta>(read_meta, read_meta);
// With both `rect` and `kind` absent, `rect` is the one reported. An array needs all four places,
// so `[[0,0,1,1],"Face",null]` fails with length 3.
const Reader kRegion = reader<Region>(read_region, read_region);
// The `type` member decides which other members count, and it may come after them. A member that
// belongs to the other variant is ignored, such as a path on a demo source. In array form the tag
// is not counted: `["demo"]` fails with length 0 and `["file","a","b"]` with length 2. A number as
// the tag works on the buffered road only, where 0 is accepted and 2 is out of range.
const Reader kSource = reader<Source>(read_source, read_source);
// `auto` may be missing from the object and from the end of an array, so three elements are
// enough. When given it has to be a boolean; 1 is not taken for true. With name and settings both
// absent, the name is reported.
const Reader kVersion = reader<Version>(read_version, read_version);
// Both members are required, so an array has to hold exactly two. Repeating a member fails even
// when the two values are equal.
const Reader kStep = reader<HistoryStep>(read_history_step, read_history_step);
// An error inside a step comes out unchanged, without saying which step it was: the third one
// without a label gives just the missing field.
const Reader kHistory = reader<std::vector<HistoryStep>>(read_history, read_history);
// The group may be left out of an object, but not out of an array, where leaving it out would
// shift the member after it. `[1,0.5,null]` stops one short of the four places and fails with
// length 3.
const Reader kAnalysis = reader<Analysis>(read_analysis, read_analysis);
// Only the id and the name are required, and `[1,"A"]` is a full album. Null is accepted for the
// parent, the cover and the smart filter, but not for the folder mark, which is a plain boolean.
// Keys are matched with their case: `Quick` is skipped as unknown, while a repeated `quick` is an
// error.
const Reader kAlbum = reader<Album>(read_album, read_album);
// Id and photos are required, although the list may be empty. The third place has a default, so
// arrays of two and of three elements are possible, and one or four are refused.
const Reader kStack = reader<Stack>(read_stack, read_stack);
// A flag is a word or an object with that word as its single key. The roads differ twice: an empty
// object as the key's value passes only when buffered, and for null, a number or a wrong number of
// keys the text road says just `expected value`, while the buffered one names what it found.
const Reader kFlag = reader<Flag>(read_flag, read_flag);
// Null is a valid answer here, meaning no label, whereas the plain flag reader refuses it. An
// unknown word is still an error and does not become an empty label.
const Reader kOptLabel = reader<std::optional<ColorLabel>>(read_optional_label, read_optional_label);
// Words are matched with their case, so `RAW` is not `raw`.
const Reader kKind = reader<MediaKind>(read_media_kind, read_media_kind);
// The spelling is `publicDomain`, with a small first letter.
const Reader kCopyright = reader<CopyrightStatus>(read_copyright_status, read_copyright_status);
// These words start with a capital, unlike the other enumerations here. `Other` has to carry a
// text: the bare word fails, and so does a null. The remaining kinds carry nothing, yet
// `{"Face":{}}` passes on the buffered road.
const Reader kRegionKind = reader<RegionKind>(read_region_kind, read_region_kind);
// A map, not a record, so a repeated key is no error; the later name replaces the earlier one. The
// keys themselves must be known labels, where a record would skip an unknown key.
const Reader kLabelNames = reader<LabelNames>(read_label_names, read_label_names);
// Repeated ids are allowed in a list. A number written with a fraction or an exponent is refused
// even when its value is whole, as with `1.0` and `1e3`; the range goes up to
// 18446744073709551615, the largest 64-bit value.
const Reader kIds = reader<std::vector<PhotoId>>(read_photo_ids, read_photo_ids);

// A photo holding the eight required members, with `extra` members added at the end.
std::string photo_with(const std::string& extra) {
    // `extra` has to bring its own leading comma, as it is placed directly before the closing
    // brace. Members already present here must be changed with `rename`, since adding them again
    // would give a duplicate field error.
    return R"({"id":1,"source":{"type":"file","path":"/p/a.jpg"},"file_name":"a.jpg","format":"jpg",)"
           R"("width":4,"height":3,"imported":"2024-01-01T00:00:00","develop":{})" +
           extra + "}";
}

// Replaces the first match only. `from` has to occur in the text; otherwise `find` returns npos
// and `replace` throws std::out_of_range.
std::string rename(std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
}

// `deep(3)` gives `[[[]]]`. The count must not be negative, as it is converted to an unsigned
// size.
std::string deep(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

struct Case {
    const char* what;
    // Points to one of the constants above, which live as long as the program, so the table can be
    // copied or returned freely.
    const Reader* reader;
    std::string json;
    Outcome expect;
};

// Where both messages are equal the roads share a rule; rows with two different messages record a
// real difference that has to stay. One such case is depth: an unknown photo member nested 500
// levels is skipped by the text road but exceeds the parser's limit when buffered. Inside a source
// the text road fails too. Another is `1e39` for a 32-bit number, which is out of range in text
// and accepted when buffered.
std::vector<Case> cases() {
    // Shared by the rows for labels and label names; the order of the words is part of the
    // expected message.
    const std::string labels = "one of `red`, `yellow`, `green`, `blue`, `purple`";
    return {
        // enumerations of words
        {"flag word", &kFlag, R"("pick")", {"ok", "ok"}},
        {"flag one-key null", &kFlag, R"({"pick":null})", {"ok", "ok"}},
        {"flag one-key empty object", &kFlag, R"({"pick":{}})", {"invalid type: map, expected unit", "ok"}},
        {"flag one-key number",
         &kFlag,
         R"({"pick":1})",
         {"invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"}},
        {"flag capitalised",
         &kFlag,
         R"("Pick")",
         {"unknown variant `Pick`, expected one of `none`, `pick`, `reject`",
          "unknown variant `Pick`, expected one of `none`, `pick`, `reject`"}},
        {"flag null", &kFlag, "null", {"expected value", "invalid type: null, expected string or map"}},
        {"flag number", &kFlag, "0", {"expected value", "invalid type: integer `0`, expected string or map"}},
        {"flag empty object",
         &kFlag,
         "{}",
         {"expected value", "invalid value: map, expected map with a single key"}},
        {"flag two keys",
         &kFlag,
         R"({"pick":null,"none":null})",
         {"expected value", "invalid value: map, expected map with a single key"}},
        {"flag key not a string", &kFlag, R"({1:null})", {"key must be a string", "key must be a string"}},
        {"optional label null", &kOptLabel, "null", {"ok", "ok"}},
        {"optional label unknown",
         &kOptLabel,
         R"("orange")",
         {"unknown variant `orange`, expected " + labels, "unknown variant `orange`, expected " + labels}},
        {"media kind upper case",
         &kKind,
         R"("RAW")",
         {"unknown variant `RAW`, expected one of `image`, `raw`, `video`",
          "unknown variant `RAW`, expected one of `image`, `raw`, `video`"}},
        {"copyright status",
         &kCopyright,
         R"("PublicDomain")",
         {"unknown variant `PublicDomain`, expected one of `unknown`, `copyrighted`, `publicDomain`",
          "unknown variant `PublicDomain`, expected one of `unknown`, `copyrighted`, `publicDomain`"}},
        {"region kind other", &kRegionKind, R"({"Other":"tree"})", {"ok", "ok"}},
        {"region kind bare other",
         &kRegionKind,
         R"("Other")",
         {"invalid type: unit variant, expected newtype variant",
          "invalid type: unit variant, expected newtype variant"}},
        {"region kind other null",
         &kRegionKind,
         R"({"Other":null})",
         {"invalid type: null, expected a string", "invalid type: null, expected a string"}},
        {"region kind lower case",
         &kRegionKind,
         R"("face")",
         {"unknown variant `face`, expected one of `Face`, `Pet`, `Focus`, `BarCode`, `Other`",
          "unknown variant `face`, expected one of `Face`, `Pet`, `Focus`, `BarCode`, `Other`"}},
        {"region kind face with value",
         &kRegionKind,
         R"({"Face":{}})",
         {"invalid type: map, expected unit", "ok"}},

        // label names
        {"label names repeated", &kLabelNames, R"({"red":"a","red":"b"})", {"ok", "ok"}},
        {"label names unknown",
         &kLabelNames,
         R"({"orange":"x"})",
         {"unknown variant `orange`, expected " + labels, "unknown variant `orange`, expected " + labels}},
        {"label names not a map",
         &kLabelNames,
         R"("x")",
         {R"(invalid type: string "x", expected a map)", R"(invalid type: string "x", expected a map)"}},

        // identifiers and lists
        {"ids", &kIds, "[3,1,3]", {"ok", "ok"}},
        {"id with fraction",
         &kIds,
         "[1.0]",
         {"invalid type: floating point `1.0`, expected u64",
          "invalid type: floating point `1.0`, expected u64"}},
        {"id with exponent",
         &kIds,
         "[1e3]",
         {"invalid type: floating point `1000.0`, expected u64",
          "invalid type: floating point `1000.0`, expected u64"}},
        {"negative id",
         &kIds,
         "[-1]",
         {"invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"}},
        {"largest id", &kIds, "[18446744073709551615]", {"ok", "ok"}},
        {"ids null",
         &kIds,
         "null",
         {"invalid type: null, expected a sequence", "invalid type: null, expected a sequence"}},

        // photos
        {"photo required members only", &kPhoto, photo_with(""), {"ok", "ok"}},
        {"photo source tag last",
         &kPhoto,
         R"({"id":1,"source":{"path":"x","type":"file"},"file_name":"x","format":"jpg","width":1,"height":1,)"
         R"("imported":"t","develop":{}})",
         {"ok", "ok"}},
        {"photo label null", &kPhoto, photo_with(R"(,"label":null)"), {"ok", "ok"}},
        {"photo rating null",
         &kPhoto,
         photo_with(R"(,"rating":null)"),
         {"invalid type: null, expected u8", "invalid type: null, expected u8"}},
        {"photo rating 256",
         &kPhoto,
         photo_with(R"(,"rating":256)"),
         {"invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"}},
        {"photo rating -1",
         &kPhoto,
         photo_with(R"(,"rating":-1)"),
         {"invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8"}},
        {"photo versions null",
         &kPhoto,
         photo_with(R"(,"versions":null)"),
         {"invalid type: null, expected a sequence", "invalid type: null, expected a sequence"}},
        {"photo develop null",
         &kPhoto,
         R"({"id":1,"source":{"type":"demo","scene":1},"file_name":"x","format":"jpg","width":1,"height":1,)"
         R"("imported":"t","develop":null})",
         {"invalid type: null, expected struct DevelopSettings",
          "invalid type: null, expected struct DevelopSettings"}},
        {"photo key in other case",
         &kPhoto,
         rename(photo_with(""), "\"id\":1", "\"Id\":1"),
         {"missing field `id`", "missing field `id`"}},
        {"photo captured twice",
         &kPhoto,
         photo_with(R"(,"captured":null,"captured":"2024")"),
         {"duplicate field `captured`", "duplicate field `captured`"}},
        {"photo duplicate equal values",
         &kPhoto,
         photo_with(R"(,"rating":1,"rating":1)"),
         {"duplicate field `rating`", "duplicate field `rating`"}},
        {"photo unknown deep member",
         &kPhoto,
         photo_with(R"(,"later":{"a":[{"b":[1,2,{"c":null}]}]},"rating":2)"),
         {"ok", "ok"}},
        {"photo unknown member 500 deep",
         &kPhoto,
         photo_with(R"(,"later":)" + deep(500)),
         {"ok", "recursion limit exceeded"}},
        {"source unknown member 500 deep",
         &kPhoto,
         R"({"id":1,"source":{"type":"file","path":"x","later":)" + deep(500) +
             R"(},"file_name":"x","format":"jpg","width":1,"height":1,"imported":"t","develop":{}})",
         {"recursion limit exceeded", "recursion limit exceeded"}},
        {"photo as_shot_wb one number",
         &kPhoto,
         photo_with(R"(,"as_shot_wb":[5200])"),
         {"invalid length 1, expected a tuple of size 2", "invalid length 1, expected a tuple of size 2"}},
        {"photo as_shot_wb three numbers",
         &kPhoto,
         photo_with(R"(,"as_shot_wb":[5200,3,1])"),
         {"trailing characters", "invalid length 3, expected 2 elements in sequence"}},
        {"photo width beyond u32",
         &kPhoto,
         rename(photo_with(""), "\"width\":4", "\"width\":4294967296"),
         {"invalid value: integer `4294967296`, expected u32",
          "invalid value: integer `4294967296`, expected u32"}},
        {"photo not a record",
         &kPhoto,
         "5",
         {"invalid type: integer `5`, expected struct Photo",
          "invalid type: integer `5`, expected struct Photo"}},
        {"photo array of three",
         &kPhoto,
         R"([1,{"type":"demo","scene":0},"x"])",
         {"invalid length 4, expected struct Photo with 30 elements",
          "invalid length 4, expected struct Photo with 30 elements"}},
        {"photo array to develop",
         &kPhoto,
         R"([1,{"type":"demo","scene":0},"x","raw","cr3",1,2,0,null,"t",{},0,"none",null,{}])",
         {"ok", "ok"}},
        {"photo array too long",
         &kPhoto,
         R"([1,{"type":"demo","scene":0},"x","raw","cr3",1,2,0,null,"t",{},0,"none",null,{},null,[],[],false,false,)"
         R"(null,null,null,null,null,null,null,null,null,null,0])",
         {"trailing characters", "invalid length 31, expected 30 elements in sequence"}},
        {"photo trailing comma",
         &kPhoto,
         R"([1,{"type":"demo","scene":0},"x","raw","cr3",1,2,0,null,"t",{},0,"none",null,{},null,[],[],false,false,)"
         R"(null,null,null,null,null,null,null,null,null,null,])",
         {"trailing comma", "trailing comma"}},
        // Buffered numbers are 64-bit: beyond the 32-bit range they become an infinity, which the
        // storability check refuses before anything is stored.
        {"photo focal length overflows f32",
         &kPhoto,
         photo_with(R"(,"meta":{"focal_mm":1e39})"),
         {"number out of range", "ok"}},
        {"photo misspelt literal",
         &kPhoto,
         photo_with(R"(,"deleted":tru)"),
         {"expected ident", "expected ident"}},
        {"photo raw control character",
         &kPhoto,
         photo_with(",\"edited\":\"a\tb\""),
         {"control character (\\u0000-\\u001F) found while parsing a string",
          "control character (\\u0000-\\u001F) found while parsing a string"}},
        {"photo lone surrogate",
         &kPhoto,
         photo_with(R"(,"edited":"\udc00")"),
         {"lone leading surrogate in hex escape", "lone leading surrogate in hex escape"}},
        {"photo invalid escape",
         &kPhoto,
         photo_with(R"(,"edited":"\q")"),
         {"invalid escape", "invalid escape"}},
        {"photo escaped key",
         &kPhoto,
         photo_with(R"(,"rating":5,"r\u0061ting":5)"),
         {"duplicate field `rating`", "duplicate field `rating`"}},
        {"photo huge f64 in text",
         &kPhoto,
         photo_with(R"(,"duration":1e400)"),
         {"number out of range", "number out of range"}},

        // analysis
        {"analysis without group", &kAnalysis, R"({"sharpness":1,"clipped":0.5,"best":true})", {"ok", "ok"}},
        {"analysis without clipped",
         &kAnalysis,
         R"({"sharpness":1,"best":true})",
         {"missing field `clipped`", "missing field `clipped`"}},
        {"analysis array short",
         &kAnalysis,
         "[1,0.5,null]",
         {"invalid length 3, expected struct Analysis with 4 elements",
          "invalid length 3, expected struct Analysis with 4 elements"}},

        // metadata and regions
        {"meta empty object", &kMeta, "{}", {"ok", "ok"}},
        {"meta empty array", &kMeta, "[]", {"ok", "ok"}},
        {"meta camel case key skipped", &kMeta, R"({"altText":5})", {"ok", "ok"}},
        {"meta null",
         &kMeta,
         "null",
         {"invalid type: null, expected struct Meta", "invalid type: null, expected struct Meta"}},
        {"meta title twice",
         &kMeta,
         R"({"title":"a","title":"a"})",
         {"duplicate field `title`", "duplicate field `title`"}},
        {"meta text null",
         &kMeta,
         R"({"camera":null})",
         {"invalid type: null, expected a string", "invalid type: null, expected a string"}},
        {"meta iso fraction",
         &kMeta,
         R"({"iso":1.5})",
         {"invalid type: floating point `1.5`, expected u32",
          "invalid type: floating point `1.5`, expected u32"}},
        {"meta keywords null",
         &kMeta,
         R"({"keywords":null})",
         {"invalid type: null, expected a sequence", "invalid type: null, expected a sequence"}},
        {"meta keyword not text",
         &kMeta,
         R"({"keywords":["a",1]})",
         {"invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"}},
        {"meta gps three",
         &kMeta,
         R"({"gps":[1,2,3]})",
         {"trailing characters", "invalid length 3, expected 2 elements in sequence"}},
        {"meta too long array",
         &kMeta,
         R"(["","",null,null,"",null,"","","","",null,"","","","","","unknown","","","",[],[],"","",1])",
         {"trailing characters", "invalid length 25, expected 24 elements in sequence"}},
        {"region without rect and kind",
         &kRegion,
         R"({"name":"Ana"})",
         {"missing field `rect`", "missing field `rect`"}},
        {"region without kind",
         &kRegion,
         R"({"rect":[0,0,1,1]})",
         {"missing field `kind`", "missing field `kind`"}},
        {"region array of three",
         &kRegion,
         R"([[0,0,1,1],"Face",null])",
         {"invalid length 3, expected struct Region with 4 elements",
          "invalid length 3, expected struct Region with 4 elements"}},
        {"region kind twice",
         &kRegion,
         R"({"kind":"Pet","rect":[0,0,1,1],"kind":"Face"})",
         {"duplicate field `kind`", "duplicate field `kind`"}},

        // albums and stacks
        {"album id and name", &kAlbum, R"({"id":1,"name":"A"})", {"ok", "ok"}},
        {"album null members",
         &kAlbum,
         R"({"id":1,"name":"A","parent":null,"cover":null,"smart":null})",
         {"ok", "ok"}},
        {"album folder null",
         &kAlbum,
         R"({"id":1,"name":"A","folder":null})",
         {"invalid type: null, expected a boolean", "invalid type: null, expected a boolean"}},
        {"album order beyond u32",
         &kAlbum,
         R"({"id":1,"name":"A","order":4294967296})",
         {"invalid value: integer `4294967296`, expected u32",
          "invalid value: integer `4294967296`, expected u32"}},
        {"album largest order", &kAlbum, R"({"id":1,"name":"A","order":4294967295})", {"ok", "ok"}},
        {"album without name", &kAlbum, R"({"id":1})", {"missing field `name`", "missing field `name`"}},
        {"album without id and name",
         &kAlbum,
         R"({"photos":[]})",
         {"missing field `id`", "missing field `id`"}},
        {"album quick twice",
         &kAlbum,
         R"({"id":1,"name":"A","quick":true,"quick":true})",
         {"duplicate field `quick`", "duplicate field `quick`"}},
        {"album Quick skipped", &kAlbum, R"({"id":1,"name":"A","Quick":5})", {"ok", "ok"}},
        {"album array of two", &kAlbum, R"([1,"A"])", {"ok", "ok"}},
        {"album array of one",
         &kAlbum,
         "[1]",
         {"invalid length 1, expected struct Album with 9 elements",
          "invalid length 1, expected struct Album with 9 elements"}},
        {"album array of ten",
         &kAlbum,
         R"([1,"A",null,false,[],null,null,false,null,1])",
         {"trailing characters", "invalid length 10, expected 9 elements in sequence"}},
        {"album smart not a filter",
         &kAlbum,
         R"({"id":1,"name":"A","smart":3})",
         {"invalid type: integer `3`, expected struct Filter",
          "invalid type: integer `3`, expected struct Filter"}},
        {"stack without photos",
         &kStack,
         R"({"id":1})",
         {"missing field `photos`", "missing field `photos`"}},
        {"stack empty", &kStack, R"({"id":1,"photos":[]})", {"ok", "ok"}},
        {"stack array of two", &kStack, "[7,[1,2]]", {"ok", "ok"}},
        {"stack array of one",
         &kStack,
         "[7]",
         {"invalid length 1, expected struct Stack with 3 elements",
          "invalid length 1, expected struct Stack with 3 elements"}},
        {"stack array of four",
         &kStack,
         "[7,[1],true,1]",
         {"trailing characters", "invalid length 4, expected 3 elements in sequence"}},

        // sources
        {"source file", &kSource, R"({"type":"file","path":"/a"})", {"ok", "ok"}},
        {"source demo with path", &kSource, R"({"type":"demo","scene":3,"path":"/a"})", {"ok", "ok"}},
        {"source demo without scene",
         &kSource,
         R"({"type":"demo"})",
         {"missing field `scene`", "missing field `scene`"}},
        {"source without type",
         &kSource,
         R"({"path":"/a"})",
         {"missing field `type`", "missing field `type`"}},
        {"source unknown type",
         &kSource,
         R"({"type":"video"})",
         {"unknown variant `video`, expected `file` or `demo`",
          "unknown variant `video`, expected `file` or `demo`"}},
        {"source capitalised type",
         &kSource,
         R"({"type":"File","path":"/a"})",
         {"unknown variant `File`, expected `file` or `demo`",
          "unknown variant `File`, expected `file` or `demo`"}},
        {"source type twice",
         &kSource,
         R"({"type":"file","path":"/a","type":"file"})",
         {"duplicate field `type`", "duplicate field `type`"}},
        {"source path twice",
         &kSource,
         R"({"path":"/a","type":"file","path":"/b"})",
         {"duplicate field `path`", "duplicate field `path`"}},
        {"source scene beyond u32",
         &kSource,
         R"({"type":"demo","scene":4294967296})",
         {"invalid value: integer `4294967296`, expected u32",
          "invalid value: integer `4294967296`, expected u32"}},
        {"source array", &kSource, R"(["file","/a"])", {"ok", "ok"}},
        {"source array demo alone",
         &kSource,
         R"(["demo"])",
         {"invalid length 0, expected struct variant Source::Demo with 1 element",
          "invalid length 0, expected struct variant Source::Demo with 1 element"}},
        {"source array two texts",
         &kSource,
         R"(["file","a","b"])",
         {"invalid length 2, expected 1 element in sequence",
          "invalid length 2, expected 1 element in sequence"}},
        {"source empty array", &kSource, "[]", {"missing field `type`", "missing field `type`"}},
        {"source type index 0",
         &kSource,
         R"({"type":0,"path":"/a"})",
         {"invalid type: integer `0`, expected variant identifier", "ok"}},
        {"source type index 2",
         &kSource,
         R"({"type":2,"path":"/a"})",
         {"invalid type: integer `2`, expected variant identifier",
          "invalid value: integer `2`, expected variant index 0 <= i < 2"}},
        {"source string",
         &kSource,
         R"("x")",
         {R"(invalid type: string "x", expected internally tagged enum Source)",
          R"(invalid type: string "x", expected internally tagged enum Source)"}},

        // versions and history
        {"version without auto", &kVersion, R"({"name":"A","created":"t","settings":{}})", {"ok", "ok"}},
        {"version extra members",
         &kVersion,
         R"({"name":"A","created":"t","settings":{},"auto":true,"x":[1,{}]})",
         {"ok", "ok"}},
        {"version without name and settings",
         &kVersion,
         R"({"created":"t"})",
         {"missing field `name`", "missing field `name`"}},
        {"version auto 1",
         &kVersion,
         R"({"name":"A","created":"t","settings":{},"auto":1})",
         {"invalid type: integer `1`, expected a boolean", "invalid type: integer `1`, expected a boolean"}},
        {"version name null",
         &kVersion,
         R"({"name":null,"created":"t","settings":{}})",
         {"invalid type: null, expected a string", "invalid type: null, expected a string"}},
        {"version array", &kVersion, R"(["A","t",{}])", {"ok", "ok"}},
        {"version array of two",
         &kVersion,
         R"(["A","t"])",
         {"invalid length 2, expected struct Version with 4 elements",
          "invalid length 2, expected struct Version with 4 elements"}},
        {"version array of five",
         &kVersion,
         R"(["A","t",{},false,1])",
         {"trailing characters", "invalid length 5, expected 4 elements in sequence"}},
        {"step label twice",
         &kStep,
         R"({"label":"a","label":"a","settings":{}})",
         {"duplicate field `label`", "duplicate field `label`"}},
        {"step array of one",
         &kStep,
         R"(["a"])",
         {"invalid length 1, expected struct HistoryStep with 2 elements",
          "invalid length 1, expected struct HistoryStep with 2 elements"}},
        {"step array of three",
         &kStep,
         R"(["a",{},1])",
         {"trailing characters", "invalid length 3, expected 2 elements in sequence"}},
        {"history empty", &kHistory, "[]", {"ok", "ok"}},
        {"history third step lacks label",
         &kHistory,
         R"([{"label":"a","settings":{}},{"label":"b","settings":{}},{"settings":{}}])",
         {"missing field `label`", "missing field `label`"}},
        {"history not a list",
         &kHistory,
         "{}",
         {"invalid type: map, expected a sequence", "invalid type: map, expected a sequence"}},
    };
}

TEST(CatalogRead, EveryRuleOnBothRoads) {
    // The loop keeps the returned table alive until it ends, so the references into it stay valid.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Both roads run for each row, and neither check stops the other, so one run shows whether
        // a change broke one road or both.
        EXPECT_EQ(run_text(*c.reader, c.json), c.expect.text) << c.json;
        EXPECT_EQ(run_buffered(*c.reader, c.json), c.expect.buffered) << c.json;
    }
}

// Positions count from 1 and name the last character consumed in most rows: in
// `{"id":1,"rating":256}` the digits take columns 18 to 20 and the error says 20. A duplicate or
// unknown key is reported at its closing quote, a missing field at the closing brace. The last row
// shows the effect of a late tag: the bad path stands in column 9, but the error says 24, the
// closing brace, because the path cannot be judged before the type is known.
TEST(CatalogRead, TextErrorsCarryLineAndColumn) {
    const struct {
        const Reader* reader;
        std::string json;
        std::string error;
    } rows[] = {
        {&kPhoto, R"({"id":1,"rating":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {&kStack, "{\"id\":1,\n\"photos\":[1,\n-2]}",
         "invalid value: integer `-2`, expected u64 at line 3 column 2"},
        {&kStack, R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {&kLabelNames, R"({"red":"a","orange":"b"})",
         "unknown variant `orange`, expected one of `red`, `yellow`, `green`, `blue`, `purple` at line 1 "
         "column 19"},
        {&kStack, R"({"id":1})", "missing field `photos` at line 1 column 8"},
        {&kStack, R"({"id":1,"photos":[1,2)", "EOF while parsing a list at line 1 column 21"},
        {&kFlag, " null", "expected value at line 1 column 2"},
        {&kSource, R"({"type":"demo","path":"/a"} )", "missing field `scene` at line 1 column 27"},
        {&kSource, R"({"path":1,"type":"file"})",
         "invalid type: integer `1`, expected a string at line 1 column 24"},
    };
    for (const auto& r : rows) {
        json::Lexer lx(r.json);
        // Called directly, since `run_text` returns the message without its position.
        auto s = r.reader->text(lx);
        ASSERT_FALSE(s) << r.json;
        // `to_string` adds the line and column to the message, so this compares both at once.
        EXPECT_EQ(s.error().to_string(), r.error) << r.json;
    }
}

TEST(CatalogRead, DefaultsOfMissingMembers) {
    // The smallest photo that can be read, so what is checked below comes from defaults and not
    // from the text.
    auto p = json::parse(photo_with(""), json::ParseMode::Buffered);
    ASSERT_TRUE(p);
    auto photo = read_photo(*p);
    ASSERT_TRUE(photo) << photo.error().message;
    EXPECT_EQ(photo->kind, MediaKind::Image);
    EXPECT_EQ(photo->file_size, 0U);
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(photo->flag, Flag::None);
    EXPECT_FALSE(photo->label);
    EXPECT_EQ(photo->meta, Meta{});
    EXPECT_TRUE(photo->versions.empty());
    EXPECT_TRUE(photo->history.empty());
    EXPECT_FALSE(photo->deleted);
    EXPECT_FALSE(photo->local);
    // Twelve members in one check: a single one that is set makes it fail, and the output does not
    // say which.
    EXPECT_FALSE(photo->captured || photo->edited || photo->duration || photo->as_shot_wb ||
                 photo->content_hash || photo->embedded_lens || photo->copy_of || photo->copy_name ||
                 photo->import_look || photo->analysis || photo->preview_only || photo->local_baseline);
    // `develop` is held through a pointer, which has to be set before the next line looks at the
    // settings behind it.
    ASSERT_TRUE(photo->develop);
    EXPECT_EQ(*photo->develop, DevelopSettings{});

    json::Lexer lx(R"({"id":1,"name":"A"})");
    auto album = read_album(lx);
    ASSERT_TRUE(album);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(*album, (Album{AlbumId{1}, "A", {}, false, {}, {}, nullptr, false, {}}));
}

TEST(CatalogRead, ReadValuesAreKept) {
    // Covers conversions that an "ok" in the table cannot show: whole numbers read into
    // floating-point members, metadata given as a short array, and an id of zero.
    const std::string text =
        photo_with(R"(,"rating":7,"duration":1,"as_shot_wb":[5000,10],"meta":["Canon"],)"
                   R"("analysis":{"sharpness":1,"clipped":0.5,"best":true},"copy_of":0)");
    json::Lexer lx(text);
    auto p = read_photo(lx);
    ASSERT_TRUE(p) << p.error().to_string();
    // Kept as given: the reader limits a rating to the range of a u8, not to five stars.
    EXPECT_EQ(p->rating, 7);
    EXPECT_EQ(p->duration, 1.0);
    EXPECT_EQ(p->as_shot_wb, (std::pair{5000.0, 10.0}));
    // The one-element array fills the first member, and the members after it, such as the lens,
    // keep their defaults.
    EXPECT_EQ(p->meta.camera, "Canon");
    EXPECT_EQ(p->meta.lens, "");
    ASSERT_TRUE(p->analysis);
    EXPECT_FALSE(p->analysis->group);
    // Zero is a value like others here; the member is present and must not be read as "no copy".
    EXPECT_EQ(p->copy_of, PhotoId{0});

    json::Lexer st(R"([7,[1,2]])");
    auto s = read_stack(st);
    ASSERT_TRUE(s);
    // The third member was not in the array and comes out false.
    EXPECT_EQ(*s, (Stack{StackId{7}, {PhotoId{1}, PhotoId{2}}, false}));

    json::Lexer ln(R"({"blue":"B","red":"R1","red":"R2"})");
    auto names = read_label_names(ln);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2U);
    // Blue was given first, yet red is at the front: the map is ordered by label, not by the text.
    EXPECT_EQ(names->begin()->first, ColorLabel::Red);
    // The second `red` replaced the first, which is also why the size is 2 and not 3.
    EXPECT_EQ(names->begin()->second, "R2");

    json::Lexer src(R"({"type":"demo","scene":3,"path":"/a"})");
    auto so = read_source(src);
    ASSERT_TRUE(so);
    // The path leaves no trace in the result, so the source equals one made without it.
    EXPECT_EQ(*so, Source::demo(3));

    // The tag is a number and comes last; 0 stands for the file variant, and the path read before
    // it is still used.
    auto b = json::parse(R"({"path":"/a","type":0})", json::ParseMode::Buffered);
    auto bs = read_source(*b);
    ASSERT_TRUE(bs);
    EXPECT_EQ(*bs, Source::file("/a"));
}

// Keys are numbers written in quotes and follow the number rules of the text. A leading blank or a
// letter is no number at all, `3a` fails where the closing quote should follow the 3, `01` is
// refused for its leading zero, and the largest 64-bit value is accepted. Errors inside a stack
// come through unchanged.
TEST(CatalogRead, IdentifierKeyedMaps) {
    const struct {
        std::string json;
        std::string outcome;
    } rows[] = {
        {R"({})", "ok"},
        {R"({"3":{"id":1,"photos":[]},"3":{"id":5,"photos":[]}})", "ok"},
        {R"({" 3":{"id":1,"photos":[]}})", "invalid value: expected key to be a number in quotes"},
        {R"({"a":{"id":1,"photos":[]}})", "invalid value: expected key to be a number in quotes"},
        {R"({"3a":{"id":1,"photos":[]}})", "expected `\"`"},
        {R"({"-1":{"id":1,"photos":[]}})", "invalid value: integer `-1`, expected u64"},
        {R"({"1.5":{"id":1,"photos":[]}})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"01":{"id":1,"photos":[]}})", "invalid number"},
        {R"({"18446744073709551615":{"id":1,"photos":[]}})", "ok"},
        {R"({"3":{"id":1}})", "missing field `photos`"},
        {R"([])", "invalid type: sequence, expected a map"},
    };
    for (const auto& r : rows) {
        json::Lexer lx(r.json);
        auto m = read_stack_map(lx);
        EXPECT_EQ(m ? std::string("ok") : m.error().message, r.outcome) << r.json;
        if (m) {
            // The map reader must stop right after the closing brace, with nothing left over.
            EXPECT_TRUE(lx.finish());
        } else {
            EXPECT_TRUE(m.error().has_position());
        }
    }
    // The table above only shows that a repeated key is accepted; this shows what remains of it.
    json::Lexer lx(R"({"3":{"id":1,"photos":[]},"3":{"id":5,"photos":[]}})");
    auto m = read_stack_map(lx);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1U);
    // The key comes from the text and not from the record: the entry is filed under 3 while the
    // stack in it has the id 5. The two are not compared, and the later entry has replaced the
    // earlier one.
    EXPECT_EQ(m->begin()->first, StackId{3});
    EXPECT_EQ(m->begin()->second.id, StackId{5});
}

}  // namespace
}  // namespace vm::catalog
