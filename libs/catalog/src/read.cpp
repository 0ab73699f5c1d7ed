// Readers of the catalog records, written once over the two roads (JSON text and buffered content).
#include <array>
#include <catalog/json.hpp>
#include <limits>

#include "develop_io.hpp"
#include "enums_io.hpp"
#include "road.hpp"

namespace vm::catalog {
namespace {

using json::fail;
using json::Result;
using json::Status;
using road::Buf;
using road::Field;
using road::Text;

// Limits for read_unsigned. uint_field and opt_uint narrow with a plain cast, which would drop
// high bits silently, so the limit passed must fit the member being filled: kU32 for a 32-bit
// width, not kU64.
constexpr std::uint64_t kU8 = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// Assigns a read value or hands the error on.
#define VM_TRY_ASSIGN(target, expr)                        \
    do {                                                   \
        auto vm_r_ = (expr);                               \
        if (!vm_r_) return fail(std::move(vm_r_).error()); \
        target = std::move(*vm_r_);                        \
    } while (0)

// `ty` is the type word for the error text and has to agree with `max`, as in kU8 with "u8" for a
// rating. `out` is written only after the value has been accepted, so a failed read leaves it as
// it was.
template <class Road, class T>
Status uint_field(Road in, T& out, std::uint64_t max, std::string_view ty) {
    auto v = road::read_unsigned(in, max, ty);
    if (!v) return fail(std::move(v).error());
    out = static_cast<T>(*v);
    return {};
}

// Null and a number are told apart by take_null, and the same `in` is read again when it answers
// no, so this relies on take_null leaving any other value in place. Null clears `out`, an error
// leaves it alone, and a number replaces it.
template <class Road, class T>
Status opt_uint(Road in, std::optional<T>& out, std::uint64_t max, std::string_view ty) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    auto v = road::read_unsigned(in, max, ty);
    if (!v) return fail(std::move(v).error());
    out = static_cast<T>(*v);
    return {};
}

template <class Road>
Status opt_text(Road in, std::optional<std::string>& out) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    // Read into a local string first, so that a text that fails halfway does not leave a partial
    // value in `out`.
    std::string s;
    if (auto st = road::read_string(in, s); !st) return st;
    out = std::move(s);
    return {};
}

template <class Road>
Status opt_f64(Road in, std::optional<double>& out) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    // The macro returns from the enclosing function on a failed read, so `out` is assigned only on
    // success and the next line is reached only then.
    VM_TRY_ASSIGN(out, road::read_f64(in));
    return {};
}

template <class Road>
Status opt_f32(Road in, std::optional<float>& out) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    // Read as a float from the start rather than as a double narrowed afterwards, so the rounding
    // is that of read_f32.
    VM_TRY_ASSIGN(out, road::read_f32(in));
    return {};
}

// An array of exactly two numbers: "a tuple of size 2" otherwise.
template <class Road>
Status pair_f64(Road in, std::optional<std::pair<double, double>>& out) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) {
        out.reset();
        return {};
    }
    // The shape is tested before the array is opened, so that a text or a number is reported as a
    // wrong type for a tuple rather than as a failure to open an array.
    if (road::shape(in) != road::Shape::Array) return fail(road::invalid_type(in, "a tuple of size 2"));
    auto arr = road::array_of(in);
    if (auto s = arr.begin(); !s) return s;
    // Both numbers wait here until the closing check has passed; `out` therefore gets a whole pair
    // or keeps its old value.
    double v[2] = {0.0, 0.0};
    Road e{};
    for (int i = 0; i < 2; ++i) {
        auto more = arr.next(e);
        if (!more) return fail(std::move(more).error());
        // `i` is the count of elements read so far, and so the length to report: [] gives 0 and
        // [48.2] gives 1.
        if (!*more)
            return fail(
                road::here(in, json::invalid_length(static_cast<std::uint64_t>(i), "a tuple of size 2")));
        VM_TRY_ASSIGN(v[i], road::read_f64(e));
    }
    // The loop stops after two elements without looking further, so a third one, and the end of
    // the array, are left to this call.
    if (auto s = arr.finish_exact(2); !s) return s;
    out = std::pair{v[0], v[1]};
    return {};
}

template <class Road>
Status text_list(Road in, std::vector<std::string>& out) {
    // Cleared first, so reading into a list that already holds something replaces it instead of
    // adding to it. If an element fails, the ones before it stay in `out`, and the caller has to
    // go by the status.
    out.clear();
    // The return type is spelled out because the returns in the body (a status, an error, empty
    // braces) do not agree on one type that could be deduced.
    return road::read_list(in, [&](Road e) -> Status {
        std::string s;
        if (auto st = road::read_string(e, s); !st) return st;
        out.push_back(std::move(s));
        return {};
    });
}

// Ids keep the order of the input, and repeated ones are kept too; nothing here checks that a
// photo with that id exists.
template <class Road>
Status id_list(Road in, std::vector<PhotoId>& out) {
    out.clear();
    return road::read_list(in, [&](Road e) -> Status {
        auto v = road::read_unsigned(e, kU64, "u64");
        if (!v) return fail(std::move(v).error());
        out.push_back(PhotoId{*v});
        return {};
    });
}

// Every record read gets a settings handle of its own; the settings are read in place.
template <class Road>
Status settings_field(Road in, SettingsHandle& out) {
    auto s = std::make_shared<DevelopSettings>();
    if (auto st = detail::read_settings(in, *s); !st) return st;
    // The handle is replaced only after the settings were read in full, so on an error `out` still
    // refers to the settings it had before.
    out = std::move(s);
    return {};
}

// ---- rectangles ---------------------------------------------------------------------------

constexpr std::array<Field, 4> kRectFields{{
    {"x0", true, true},
    {"y0", true, true},
    {"x1", true, true},
    {"y1", true, true},
}};

// A row number of kRectFields picks the member to fill. The four members are written directly, so
// after an error some of them may already be new; the callers here drop the whole region in that
// case.
template <class Road>
Status rect_field(Road in, geom::Rect& r) {
    return road::read_record(in, "Rect", kRectFields, [&](std::size_t i, Road v) -> Status {
        // Same order as kRectFields: row 2 is "x1" and slot 2 is &r.x1. Changing one order without
        // the other would swap coordinates with no error.
        double* slots[4] = {&r.x0, &r.y0, &r.x1, &r.y1};
        VM_TRY_ASSIGN(*slots[i], road::read_f64(v));
        return {};
    });
}

// ---- enumerations -------------------------------------------------------------------------

constexpr std::array<std::string_view, 2> kSourceWords{"file", "demo"};

// The index that read_variant returns is cast straight to the tag, so the order of
// kRegionKindWords has to follow RegionKind::Tag. The callback receives the content of the Other
// variant, the one kind that carries a text of its own.
template <class Road>
Result<RegionKind> region_kind(Road in) {
    std::string other;
    auto idx = road::read_variant(in, std::span<const std::string_view>(kRegionKindWords),
                                  static_cast<std::size_t>(RegionKind::Tag::Other),
                                  [&](Road v) -> Status { return road::read_string(v, other); });
    if (!idx) return fail(std::move(idx).error());
    RegionKind k;
    k.tag = static_cast<RegionKind::Tag>(*idx);
    // `other` is moved in for that tag alone; for the remaining kinds k.other keeps its default.
    if (k.tag == RegionKind::Tag::Other) k.other = std::move(other);
    return k;
}

template <class Road>
Result<std::optional<ColorLabel>> optional_label(Road in) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    // A successful result holding an empty optional: "no label" must stay distinct from a failed
    // read, which is the error side of the result. Callers therefore test the result first and the
    // optional after it.
    if (*null) return std::optional<ColorLabel>{};
    auto l = road::read_enum<ColorLabel>(in, kLabelWords);
    if (!l) return fail(std::move(l).error());
    return std::optional<ColorLabel>{*l};
}

// ---- records ------------------------------------------------------------------------------

constexpr std::array<Field, 4> kRegionFields{{
    {"rect", true, true},
    {"kind", true, true},
    {"name", false, true},
    {"description", false, true},
}};

// The switch works on row numbers of kRegionFields, and the last row is handled by `default`. A
// row added to the table would also land there and overwrite the description unless it gets a case
// of its own.
template <class Road>
Result<Region> region(Road in) {
    Region r;
    auto st = road::read_record(in, "Region", kRegionFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return rect_field(v, r.rect);
            case 1:
                VM_TRY_ASSIGN(r.kind, region_kind(v));
                // The macro returns only on failure. Without this return a good kind would fall
                // through into the next case and the same value would be read again as the name.
                return {};
            case 2:
                return opt_text(v, r.name);
            default:
                return opt_text(v, r.description);
        }
    });
    if (!st) return fail(std::move(st).error());
    return r;
}

// The position of a row is its case number in `meta`: "iso" is row 5 and is read by case 5. Many
// members are plain texts, so a row moved without its case would still compile and would store,
// say, the city as the state.
constexpr std::array<Field, 22> kMetaFields{{
    {"camera"},
    {"lens"},
    {"focal_mm"},
    {"aperture"},
    {"shutter"},
    {"iso"},
    {"location"},
    {"city"},
    {"state"},
    {"country"},
    {"gps"},
    {"title"},
    {"caption"},
    {"alt_text"},
    {"extended_description"},
    {"copyright"},
    {"copyright_status"},
    {"usage_terms"},
    {"copyright_url"},
    {"creator"},
    {"keywords"},
    {"regions"},
}};

template <class Road>
Result<Meta> meta(Road in) {
    // Starts from the defaults of Meta; a member whose row is never handed to the callback keeps
    // its default, so an absent optional field needs no code here.
    Meta m;
    auto st = road::read_record(in, "Meta", kMetaFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return road::read_string(v, m.camera);
            case 1:
                return road::read_string(v, m.lens);
            case 2:
                return opt_f32(v, m.focal_mm);
            case 3:
                return opt_f32(v, m.aperture);
            case 4:
                return road::read_string(v, m.shutter);
            case 5:
                return opt_uint(v, m.iso, kU32, "u32");
            case 6:
                return road::read_string(v, m.location);
            case 7:
                return road::read_string(v, m.city);
            case 8:
                return road::read_string(v, m.state);
            case 9:
                return road::read_string(v, m.country);
            case 10:
                return pair_f64(v, m.gps);
            // The gps pair keeps the order of the array: the first number goes to `first`, the
            // second to `second`, with no range check on either.
            case 11:
                return road::read_string(v, m.title);
            case 12:
                return road::read_string(v, m.caption);
            case 13:
                return road::read_string(v, m.alt_text);
            case 14:
                return road::read_string(v, m.extended_description);
            case 15:
                return road::read_string(v, m.copyright);
            case 16:
                VM_TRY_ASSIGN(m.copyright_status, road::read_enum<CopyrightStatus>(v, kCopyrightWords));
                return {};
            case 17:
                return road::read_string(v, m.usage_terms);
            case 18:
                return road::read_string(v, m.copyright_url);
            case 19:
                return road::read_string(v, m.creator);
            case 20:
                return text_list(v, m.keywords);
            default:
                // The same steps as record_list further down: empty the list, then append each
                // record that reads well and hand the error of a bad one to read_list.
                m.regions.clear();
                return road::read_list(v, [&](Road e) -> Status {
                    auto r = region(e);
                    if (!r) return fail(std::move(r).error());
                    m.regions.push_back(std::move(*r));
                    return {};
                });
        }
    });
    // The record is a local and leaves only when read_record has succeeded, so a caller never
    // receives one that is half filled.
    if (!st) return fail(std::move(st).error());
    return m;
}

// Row numbers are the cases of `version`. The first three rows carry the same two flags, while
// "auto" has both off; those flags are used by read_record and not by the switch.
constexpr std::array<Field, 4> kVersionFields{{
    {"name", true, true},
    {"created", true, true},
    {"settings", true, true},
    {"auto", false, false},
}};

template <class Road>
Result<Version> version(Road in) {
    Version out;
    auto st = road::read_record(in, "Version", kVersionFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return road::read_string(v, out.name);
            case 1:
                return road::read_string(v, out.created);
            case 2:
                return settings_field(v, out.settings);
            default:
                // Stored as auto_, since `auto` is a reserved word in C++; the name in the input
                // stays "auto".
                VM_TRY_ASSIGN(out.auto_, road::read_bool(v));
                return {};
        }
    });
    if (!st) return fail(std::move(st).error());
    return out;
}

constexpr std::array<Field, 2> kStepFields{{
    {"label", true, true},
    {"settings", true, true},
}};

template <class Road>
Result<HistoryStep> step(Road in) {
    HistoryStep out;
    auto st = road::read_record(in, "HistoryStep", kStepFields, [&](std::size_t i, Road v) -> Status {
        // Row 0 is the label and any other row is read as settings, which holds only as long as
        // kStepFields has two rows.
        if (i == 0) return road::read_string(v, out.label);
        return settings_field(v, out.settings);
    });
    if (!st) return fail(std::move(st).error());
    return out;
}

// Shared by the lists of records: `one` reads a single element and returns a result with the
// finished T, so a bad element is never appended. After an error `out` holds the records before
// the bad one; list_of hides that from its callers by keeping the list local.
template <class Road, class T, class ReadOne>
Status record_list(Road in, std::vector<T>& out, ReadOne&& one) {
    out.clear();
    return road::read_list(in, [&](Road e) -> Status {
        auto r = one(e);
        if (!r) return fail(std::move(r).error());
        out.push_back(std::move(*r));
        return {};
    });
}

constexpr std::array<Field, 4> kAnalysisFields{{
    {"sharpness", true, true},
    {"clipped", true, true},
    {"group", false, true},
    {"best", true, true},
}};

// Each number goes through a reader of its own width: sharpness and clipped as floats, group as an
// optional 32-bit number where null means no group.
template <class Road>
Result<Analysis> analysis(Road in) {
    Analysis a;
    auto st = road::read_record(in, "Analysis", kAnalysisFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                VM_TRY_ASSIGN(a.sharpness, road::read_f32(v));
                return {};
            case 1:
                VM_TRY_ASSIGN(a.clipped, road::read_f32(v));
                return {};
            case 2:
                return opt_uint(v, a.group, kU32, "u32");
            default:
                VM_TRY_ASSIGN(a.best, road::read_bool(v));
                return {};
        }
    });
    if (!st) return fail(std::move(st).error());
    return a;
}

// Gives one of three outcomes: an error, an empty optional for null, or a filled one. `analysis`
// is called only after null has been ruled out, since it expects a record.
template <class Road>
Result<std::optional<Analysis>> optional_analysis(Road in) {
    auto null = road::take_null(in);
    if (!null) return fail(std::move(null).error());
    if (*null) return std::optional<Analysis>{};
    auto a = analysis(in);
    if (!a) return fail(std::move(a).error());
    return std::optional<Analysis>{std::move(*a)};
}

// ---- sources ------------------------------------------------------------------------------

// The body of a source once its tag is known, from the held entries or elements (buffered).
Result<Source> source_body(std::size_t variant, const json::Value& held) {
    // `variant` is an index into kSourceWords, 0 for "file" and 1 for "demo". It decides which
    // single member is wanted and how its value is read.
    const bool file = variant == 0;
    const std::string_view key = file ? "path" : "scene";
    // In array form the tag has already been removed by the caller, so exactly one element must
    // remain: ["file", "/a.jpg"] arrives here as ["/a.jpg"].
    if (held.is_array()) {
        const json::Array& a = held.as_array();
        if (a.empty()) {
            return fail(json::invalid_length(
                0, json::struct_with_elements(
                       file ? "struct variant Source::File" : "struct variant Source::Demo", 1)));
        }
        // The length reported leaves out the tag: ["demo", 3, 4] arrives as [3, 4] and is reported
        // as 2.
        if (a.size() > 1) return fail(json::invalid_length(a.size(), json::elements_in_sequence(1)));
        if (file) {
            std::string path;
            if (auto s = road::read_string(Buf{&a[0]}, path); !s) return fail(std::move(s).error());
            return Source::file(std::move(path));
        }
        auto scene = road::read_unsigned(Buf{&a[0]}, kU32, "u32");
        if (!scene) return fail(std::move(scene).error());
        return Source::demo(static_cast<std::uint32_t>(*scene));
    }
    // Points into `held`, which the caller keeps alive until this function returns.
    const json::Value* found = nullptr;
    for (const auto& [k, v] : held.as_object()) {
        // Other members are passed over, so {"type": "demo", "scene": 3, "note": 1} is accepted as
        // scene 3.
        if (k != key) continue;
        if (found) return fail(json::duplicate_field(key));
        found = &v;
        // The value is read here only to check it, so that errors appear in the order of the
        // members: a bad first "path" is reported before a second "path" is seen as a duplicate.
        if (file) {
            std::string path;
            if (auto s = road::read_string(Buf{&v}, path); !s) return fail(std::move(s).error());
        } else if (auto scene = road::read_unsigned(Buf{&v}, kU32, "u32"); !scene) {
            return fail(std::move(scene).error());
        }
    }
    if (!found) return fail(json::missing_field(key));
    // as_string and as_u64 need no further test, because the loop has already read this very value
    // with the matching reader; for a scene that also means it is within 32 bits and the cast
    // keeps it.
    if (file) return Source::file(found->as_string());
    return Source::demo(static_cast<std::uint32_t>(found->as_u64()));
}

// The tag rule on the buffered road: a word, or the variant's number.
Result<std::size_t> source_tag(Buf in) {
    const json::Value& v = *in.v;
    if (v.is_string()) {
        const auto idx = road::find_word(kSourceWords, v.as_string());
        if (!idx) return fail(json::unknown_variant(v.as_string(), kSourceWords));
        return *idx;
    }
    // Only an unsigned whole number counts as a variant number: 0 is "file", 1 is "demo", 2 or
    // more is out of range. A value of another kind drops to the wrong-type error at the end.
    if (v.kind() == json::Kind::U64) {
        // The 2 is the size of kSourceWords written out; a third word would need it changed here
        // and in the message below.
        if (v.as_u64() < 2) return static_cast<std::size_t>(v.as_u64());
        return fail(json::invalid_value(json::found_integer(v.as_u64()), "variant index 0 <= i < 2"));
    }
    return fail(road::invalid_type(in, "variant identifier"));
}

// The tag rule on the text road: a word only.
Result<std::size_t> source_tag(Text in) {
    // Looks at the next value before reading it, so a wrong type is reported while the lexer still
    // stands in front of it.
    if (in.lx->peek() != json::Peek::String) return fail(road::invalid_type(in, "variant identifier"));
    auto s = in.lx->read_string();
    if (!s) return fail(std::move(s).error());
    const auto idx = road::find_word(kSourceWords, *s);
    // Unlike the buffered version, this one adds the place in the text to the error, which the
    // lexer knows and a held value does not.
    if (!idx) return fail(in.lx->error_here(json::unknown_variant(*s, kSourceWords)));
    return *idx;
}

// The members can come in any order, so those that are not the tag are copied aside until the tag
// is known, and source_body then picks from them. An array has its tag first and needs no such
// search.
Result<Source> source(Buf in) {
    const json::Value& v = *in.v;
    if (v.is_object()) {
        std::optional<std::size_t> tag;
        json::Object held;
        for (const auto& [k, e] : v.as_object()) {
            if (k == "type") {
                // Tested before the second tag is read, so a repeated "type" is a duplicate even
                // when its value is wrong as well.
                if (tag) return fail(json::duplicate_field("type"));
                auto t = source_tag(Buf{&e});
                if (!t) return fail(std::move(t).error());
                tag = *t;
            } else {
                held.append(k, e);
            }
        }
        if (!tag) return fail(json::missing_field("type"));
        return source_body(*tag, json::Value(std::move(held)));
    }
    if (v.is_array()) {
        const json::Array& a = v.as_array();
        if (a.empty()) return fail(json::missing_field("type"));
        auto t = source_tag(Buf{&a[0]});
        if (!t) return fail(std::move(t).error());
        // The array is known to be non-empty here, so begin() + 1 is valid; with the tag alone it
        // equals end() and source_body reports a length of 0.
        return source_body(*t, json::Value(json::Array(a.begin() + 1, a.end())));
    }
    return fail(road::invalid_type(in, "internally tagged enum Source"));
}

// Gives the same result as the buffered version while reading from the text. In {"path": "/a.jpg",
// "type": "file"} the path is met first and held; the tag then gives variant 0, and source_body
// finds "path" among the held members.
Result<Source> source(Text in) {
    json::Lexer& lx = *in.lx;
    const json::Peek p = lx.peek();
    if (p == json::Peek::Object) {
        if (auto s = lx.enter_object(); !s) return fail(std::move(s).error());
        std::optional<std::size_t> tag;
        json::Object held;
        std::string_view key;
        for (;;) {
            auto more = lx.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            if (key == "type") {
                if (tag) return fail(lx.error_here(json::duplicate_field("type")));
                auto t = source_tag(in);
                if (!t) return fail(std::move(t).error());
                tag = *t;
                continue;
            }
            // The key is a view filled in by the lexer, so it is copied before the lexer moves on
            // to the value.
            std::string k(key);
            auto v = lx.read_value(json::ParseMode::Buffered);
            if (!v) return fail(std::move(v).error());
            held.append(std::move(k), std::move(*v));
        }
        if (!tag) return fail(lx.error_here(json::missing_field("type")));
        auto body = source_body(*tag, json::Value(std::move(held)));
        // source_body sees only held values, which the lexer has already passed, so its errors get
        // their position here.
        if (!body) return fail(lx.with_position(std::move(body).error()));
        return body;
    }
    if (p == json::Peek::Array) {
        if (auto s = lx.enter_array(); !s) return fail(std::move(s).error());
        auto first = lx.next_element();
        if (!first) return fail(std::move(first).error());
        // An empty array has no first element that could be the tag, which is reported as a
        // missing "type" as in the buffered version.
        if (!*first) return fail(lx.error_here(json::missing_field("type")));
        auto t = source_tag(in);
        if (!t) return fail(std::move(t).error());
        json::Array held;
        // Reads to the closing bracket however many elements there are, so that source_body can
        // judge the count and the lexer ends up behind the whole array.
        for (;;) {
            auto more = lx.next_element();
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            auto v = lx.read_value(json::ParseMode::Buffered);
            if (!v) return fail(std::move(v).error());
            held.push_back(std::move(*v));
        }
        auto body = source_body(*t, json::Value(std::move(held)));
        if (!body) return fail(lx.with_position(std::move(body).error()));
        return body;
    }
    return fail(road::invalid_type(in, "internally tagged enum Source"));
}

// ---- photos -------------------------------------------------------------------------------

constexpr std::array<Field, 30> kPhotoFields{{
    {"id", true, true},
    {"source", true, true},
    {"file_name", true, true},
    {"kind"},
    {"format", true, true},
    {"width", true, true},
    {"height", true, true},
    {"file_size"},
    {"captured"},
    {"imported", true, true},
    {"meta"},
    {"rating"},
    {"flag"},
    {"label"},
    {"develop", true, true},
    {"edited"},
    {"versions"},
    {"history"},
    {"deleted"},
    {"local"},
    {"duration"},
    {"as_shot_wb"},
    {"content_hash"},
    {"embedded_lens"},
    {"copy_of"},
    {"copy_name"},
    {"import_look"},
    {"analysis"},
    {"preview_only"},
    {"local_baseline"},
}};

// Case numbers are row numbers of kPhotoFields, from 0 for "id" to 29 for "local_baseline", which
// `default` handles. Table and switch have to change together; a new row without a case would be
// read as the baseline. Members whose rows are never handed over keep the defaults of Photo.
template <class Road>
Result<Photo> photo(Road in) {
    Photo p;
    auto st = road::read_record(in, "Photo", kPhotoFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return uint_field(v, p.id.value, kU64, "u64");
            case 1:
                // Picks the overload of `source` by the road: a plain function for each, unlike
                // the templates around it, because text and held values are walked differently.
                VM_TRY_ASSIGN(p.source, source(v));
                return {};
            case 2:
                return road::read_string(v, p.file_name);
            case 3:
                VM_TRY_ASSIGN(p.kind, road::read_enum<MediaKind>(v, kMediaKindWords));
                return {};
            case 4:
                return road::read_string(v, p.format);
            case 5:
                return uint_field(v, p.width, kU32, "u32");
            case 6:
                return uint_field(v, p.height, kU32, "u32");
            case 7:
                return uint_field(v, p.file_size, kU64, "u64");
            case 8:
                return opt_text(v, p.captured);
            case 9:
                return road::read_string(v, p.imported);
            case 10:
                VM_TRY_ASSIGN(p.meta, meta(v));
                return {};
            case 11:
                return uint_field(v, p.rating, kU8, "u8");
            case 12:
                VM_TRY_ASSIGN(p.flag, road::read_enum<Flag>(v, kFlagWords));
                return {};
            case 13:
                VM_TRY_ASSIGN(p.label, optional_label(v));
                return {};
            case 14:
                return settings_field(v, p.develop);
            case 15:
                return opt_text(v, p.edited);
            case 16:
                // `version` is a template and cannot be passed by its bare name; the lambda fixes
                // the road and gives record_list something to call.
                return record_list(v, p.versions, [](Road e) { return version(e); });
            case 17:
                return record_list(v, p.history, [](Road e) { return step(e); });
            case 18:
                VM_TRY_ASSIGN(p.deleted, road::read_bool(v));
                return {};
            case 19:
                VM_TRY_ASSIGN(p.local, road::read_bool(v));
                return {};
            case 20:
                return opt_f64(v, p.duration);
            case 21:
                return pair_f64(v, p.as_shot_wb);
            case 22:
                return opt_text(v, p.content_hash);
            case 23: {
                // Null is handled here because read_lens is called for an actual lens only; null
                // clears the member.
                auto null = road::take_null(v);
                if (!null) return fail(std::move(null).error());
                if (*null) {
                    p.embedded_lens.reset();
                    return {};
                }
                VM_TRY_ASSIGN(p.embedded_lens, detail::read_lens(v));
                return {};
            }
            case 24: {
                // opt_uint fills plain numbers, so the id is read as one and wrapped afterwards.
                // Null leaves `id` empty, which becomes "not a copy" rather than an id of 0.
                std::optional<std::uint64_t> id;
                if (auto s = opt_uint(v, id, kU64, "u64"); !s) return s;
                p.copy_of = id ? std::optional<PhotoId>(PhotoId{*id}) : std::nullopt;
                return {};
            }
            case 25:
                return opt_text(v, p.copy_name);
            case 26: {
                // import_look can be absent as null, while `develop` above goes straight to
                // settings_field; null is therefore taken first and leaves an empty handle instead
                // of default settings.
                auto null = road::take_null(v);
                if (!null) return fail(std::move(null).error());
                if (*null) {
                    p.import_look.reset();
                    return {};
                }
                return settings_field(v, p.import_look);
            }
            case 27:
                VM_TRY_ASSIGN(p.analysis, optional_analysis(v));
                return {};
            case 28:
                return opt_text(v, p.preview_only);
            default:
                return opt_uint(v, p.local_baseline, kU64, "u64");
        }
    });
    if (!st) return fail(std::move(st).error());
    return p;
}

// ---- albums and stacks --------------------------------------------------------------------

constexpr std::array<Field, 9> kAlbumFields{{
    {"id", true, true},
    {"name", true, true},
    {"parent"},
    {"folder"},
    {"photos"},
    {"cover"},
    {"smart"},
    {"quick"},
    {"order"},
}};

// Both versions deliver the filter as a plain value without interpreting its members: the text
// road parses it into one, the buffered road returns a copy of the value it was given.
Result<json::Value> smart_value(Text in) {
    return in.lx->read_value(json::ParseMode::Buffered);
}
Result<json::Value> smart_value(Buf in) {
    return *in.v;
}

template <class Road>
Result<Album> album(Road in) {
    Album a;
    auto st = road::read_record(in, "Album", kAlbumFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return uint_field(v, a.id.value, kU64, "u64");
            case 1:
                return road::read_string(v, a.name);
            case 2: {
                // Same wrapping as copy_of in `photo`. Whether an album with this id exists, or
                // whether it is a folder, is not looked at here.
                std::optional<std::uint64_t> id;
                if (auto s = opt_uint(v, id, kU64, "u64"); !s) return s;
                a.parent = id ? std::optional<AlbumId>(AlbumId{*id}) : std::nullopt;
                return {};
            }
            case 3:
                VM_TRY_ASSIGN(a.folder, road::read_bool(v));
                return {};
            case 4:
                return id_list(v, a.photos);
            case 5: {
                std::optional<std::uint64_t> id;
                if (auto s = opt_uint(v, id, kU64, "u64"); !s) return s;
                a.cover = id ? std::optional<PhotoId>(PhotoId{*id}) : std::nullopt;
                return {};
            }
            case 6: {
                auto null = road::take_null(v);
                if (!null) return fail(std::move(null).error());
                if (*null) {
                    a.smart.reset();
                    return {};
                }
                // The only test of a smart filter at this point is that it is an object or an
                // array. A wrong member inside it passes this reader and stays in the stored
                // value.
                const road::Shape sh = road::shape(v);
                if (sh != road::Shape::Object && sh != road::Shape::Array) {
                    return fail(road::invalid_type(v, "struct Filter"));
                }
                auto value = smart_value(v);
                if (!value) return fail(std::move(value).error());
                // Stored behind a pointer to const, so copies of the album share one filter value;
                // changing a filter means putting a new one in place.
                a.smart = std::make_shared<const SmartFilter>(SmartFilter{std::move(*value)});
                return {};
            }
            case 7:
                VM_TRY_ASSIGN(a.quick, road::read_bool(v));
                return {};
            default:
                return opt_uint(v, a.order, kU32, "u32");
        }
    });
    if (!st) return fail(std::move(st).error());
    return a;
}

constexpr std::array<Field, 3> kStackFields{{
    {"id", true, true},
    {"photos", true, true},
    {"collapsed"},
}};

// Follows kStackFields by row number. The photos keep their order, and a stack of none or one is
// accepted here.
template <class Road>
Result<Stack> stack(Road in) {
    Stack s;
    auto st = road::read_record(in, "Stack", kStackFields, [&](std::size_t i, Road v) -> Status {
        switch (i) {
            case 0:
                return uint_field(v, s.id.value, kU64, "u64");
            case 1:
                return id_list(v, s.photos);
            default:
                VM_TRY_ASSIGN(s.collapsed, road::read_bool(v));
                return {};
        }
    });
    if (!st) return fail(std::move(st).error());
    return s;
}

// ---- maps ---------------------------------------------------------------------------------

// Line and column (1-based, bytes) of a byte index of the text.
json::Error error_at(std::string_view text, std::size_t index, std::string_view message) {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return json::Error(std::string(message), line, index - line_start + 1);
}

// Reads the key of the next member of an object keyed by identifiers: a decimal number directly
// inside the quotes. true with `id` set, false at the closing brace.
Result<bool> next_id_key(json::Lexer& lx, std::uint64_t& id) {
    // The lexer reads the key in the usual way, then the raw text is scanned again to judge the
    // key as it was written. For {"42": ...} `start` is at the 4, the number read is 42, and the
    // byte after it is the closing quote, so `id` becomes 42.
    const std::string_view text = lx.text();
    // Must be taken before next_member moves the lexer, as it is the only mark of where the search
    // for the raw key begins.
    const std::size_t before = lx.offset();
    std::string_view key;
    auto more = lx.next_member(key);
    if (!more) return fail(std::move(more).error());
    if (!*more) return false;
    // Find the raw key: skip whitespace and the separating comma up to the opening quote.
    std::size_t q = before;
    while (q < text.size() && text[q] != '"') ++q;
    const std::size_t start = q + 1;
    // A zero byte stands for the end of the text and fails the test below, so an opening quote at
    // the very end does not read out of range.
    const char first = start < text.size() ? text[start] : '\0';
    if (!((first >= '0' && first <= '9') || first == '-')) {
        return fail(error_at(text, start, json::syntax::kKeyMustBeNumber));
    }
    // Stops at a backslash too, so an escaped digit is not accepted as part of a number.
    std::size_t end = start;
    while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
    // The extra byte takes in the closing quote, which gives the number something to end at: for
    // "42" the small lexer sees 42 and the quote. At the end of the text substr simply gives less.
    json::Lexer sub(text.substr(start, end - start + 1));
    auto n = sub.read_number();
    if (!n) {
        json::Error e = std::move(n).error();
        // The small lexer counts columns from the start of the key, beginning at 1, so one is
        // taken off to get back to an index of the full text. Column 0 is mapped to the start of
        // the key.
        return fail(error_at(text, start + (e.column > 0 ? e.column - 1 : 0), e.message));
    }
    // The number has to fill the key completely: in "12a" it ends at the a, and the error points
    // there.
    const std::size_t after = start + n->text.size();
    if (after >= text.size() || text[after] != '"') {
        return fail(error_at(text, after, json::syntax::kExpectedDoubleQuote));
    }
    switch (n->cls) {
        case json::Number::Class::U64:
            id = n->u;
            return true;
        // A key such as "-3" gets past the first-character test, since a minus is allowed there,
        // and is turned down here as a value that no unsigned id can have. The error points at the
        // last byte of the number.
        case json::Number::Class::I64:
            return fail(error_at(text, after - 1, json::invalid_value(json::found_integer(n->i), "u64")));
        // A key such as "1.5" is a well-formed number of the wrong type. It is converted only so
        // that the message can show it, and a failed conversion is reported in its place.
        case json::Number::Class::F64: {
            auto d = json::number_to_f64(n->text);
            if (!d) return fail(error_at(text, after - 1, d.error().message));
            return fail(error_at(text, after - 1, json::invalid_type(json::found_float(*d), "u64")));
        }
    }
    return false;
}

// Alternates between a key from next_id_key and a value from `one`, which has to consume exactly
// that value so that the next key can be found. Exists for the text road only, as the key check
// needs the raw text.
template <class Map, class ReadOne>
Result<Map> id_map(json::Lexer& lx, ReadOne&& one) {
    if (lx.peek() != json::Peek::Object) return fail(lx.invalid_type("a map"));
    if (auto s = lx.enter_object(); !s) return fail(std::move(s).error());
    Map out;
    for (;;) {
        std::uint64_t id = 0;
        auto more = next_id_key(lx, id);
        if (!more) return fail(std::move(more).error());
        if (!*more) return out;
        auto r = one(lx);
        if (!r) return fail(std::move(r).error());
        // The map is keyed by the name of the member, not by the `id` inside the record. If a key
        // appears twice, the later record replaces the earlier one.
        out.insert_or_assign(typename Map::key_type{id}, std::move(*r));
    }
}

// Label words are the keys and the names given to them the values. Labels that are not mentioned
// are absent from the result, and an empty object gives an empty map.
template <class Road>
Result<LabelNames> label_names(Road in) {
    if (road::shape(in) != road::Shape::Object) return fail(road::invalid_type(in, "a map"));
    auto obj = road::object_of(in);
    if (auto s = obj.begin(); !s) return fail(std::move(s).error());
    LabelNames out;
    std::string_view key;
    Road v{};
    for (;;) {
        auto more = obj.next(key, v);
        if (!more) return fail(std::move(more).error());
        if (!*more) return out;
        const auto label = label_from_word(key);
        // One unknown word fails the whole map instead of being skipped.
        if (!label) return fail(road::here(v, json::unknown_variant(key, kLabelWords)));
        std::string name;
        if (auto s = road::read_string(v, name); !s) return fail(std::move(s).error());
        // A label named twice keeps the later name.
        out.insert_or_assign(*label, std::move(name));
    }
}

// N is deduced from the word table, and E has to be given by the caller because it appears in the
// return type alone. Repeated words stay in the list.
template <class E, class Road, std::size_t N>
Result<std::vector<E>> enum_list(Road in, const std::array<std::string_view, N>& words) {
    std::vector<E> out;
    auto st = road::read_list(in, [&](Road e) -> Status {
        auto v = road::read_enum<E>(e, words);
        if (!v) return fail(std::move(v).error());
        out.push_back(*v);
        return {};
    });
    if (!st) return fail(std::move(st).error());
    return out;
}

// This and the next three functions turn readers that fill an `out` argument into ones that return
// a result. The list is a local, so after an error the caller gets no partial list.
template <class Road>
Result<std::optional<std::uint64_t>> optional_id(Road in) {
    std::optional<std::uint64_t> id;
    if (auto s = opt_uint(in, id, kU64, "u64"); !s) return fail(std::move(s).error());
    return id;
}

template <class Road>
Result<std::vector<PhotoId>> photo_id_list(Road in) {
    std::vector<PhotoId> ids;
    if (auto s = id_list(in, ids); !s) return fail(std::move(s).error());
    return ids;
}

template <class Road>
Result<std::vector<std::string>> texts(Road in) {
    std::vector<std::string> out;
    if (auto s = text_list(in, out); !s) return fail(std::move(s).error());
    return out;
}

// Road and T are named by the caller, T because no parameter mentions it; the type of `one` is
// deduced.
template <class Road, class T, class ReadOne>
Result<std::vector<T>> list_of(Road in, ReadOne&& one) {
    std::vector<T> out;
    if (auto s = record_list(in, out, one); !s) return fail(std::move(s).error());
    return out;
}

}  // namespace

// Defines the two public overloads of one reader. `impl` is called with a Text or a Buf, which
// selects the template instance or, for `source`, the overload. `Ret` must not contain a comma
// outside parentheses, since the preprocessor would split it into two arguments.
#define VM_BOTH_ROADS(Ret, name, impl)             \
    json::Result<Ret> name(json::Lexer& lx) {      \
        return impl(Text{&lx});                    \
    }                                              \
    json::Result<Ret> name(const json::Value& v) { \
        return impl(Buf{&v});                      \
    }

VM_BOTH_ROADS(Photo, read_photo, photo)
VM_BOTH_ROADS(Meta, read_meta, meta)
VM_BOTH_ROADS(Region, read_region, region)
VM_BOTH_ROADS(Source, read_source, source)
VM_BOTH_ROADS(Version, read_version, version)
VM_BOTH_ROADS(HistoryStep, read_history_step, step)
VM_BOTH_ROADS(Analysis, read_analysis, analysis)
VM_BOTH_ROADS(std::optional<Analysis>, read_optional_analysis, optional_analysis)
VM_BOTH_ROADS(Album, read_album, album)
VM_BOTH_ROADS(Stack, read_stack, stack)
VM_BOTH_ROADS(RegionKind, read_region_kind, region_kind)
VM_BOTH_ROADS(std::optional<ColorLabel>, read_optional_label, optional_label)
VM_BOTH_ROADS(std::optional<std::uint64_t>, read_optional_id, optional_id)
VM_BOTH_ROADS(std::vector<PhotoId>, read_photo_ids, photo_id_list)
VM_BOTH_ROADS(std::vector<std::string>, read_texts, texts)
VM_BOTH_ROADS(LabelNames, read_label_names, label_names)

#undef VM_BOTH_ROADS

json::Result<std::vector<Version>> read_versions(json::Lexer& lx) {
    // Written out by hand because list_of also needs the element reader, and the macro above
    // passes nothing but the road.
    return list_of<Text, Version>(Text{&lx}, [](Text e) { return version(e); });
}
json::Result<std::vector<Version>> read_versions(const json::Value& v) {
    return list_of<Buf, Version>(Buf{&v}, [](Buf e) { return version(e); });
}
json::Result<std::vector<HistoryStep>> read_history(json::Lexer& lx) {
    return list_of<Text, HistoryStep>(Text{&lx}, [](Text e) { return step(e); });
}
json::Result<std::vector<HistoryStep>> read_history(const json::Value& v) {
    return list_of<Buf, HistoryStep>(Buf{&v}, [](Buf e) { return step(e); });
}

// The single-word readers are also written out, since read_enum takes the word table as a second
// argument. Each enumeration must be paired with its own table: another enumeration's table would
// still be a list of words.
json::Result<MediaKind> read_media_kind(json::Lexer& lx) {
    return road::read_enum<MediaKind>(Text{&lx}, kMediaKindWords);
}
json::Result<MediaKind> read_media_kind(const json::Value& v) {
    return road::read_enum<MediaKind>(Buf{&v}, kMediaKindWords);
}
json::Result<Flag> read_flag(json::Lexer& lx) {
    return road::read_enum<Flag>(Text{&lx}, kFlagWords);
}
json::Result<Flag> read_flag(const json::Value& v) {
    return road::read_enum<Flag>(Buf{&v}, kFlagWords);
}
json::Result<ColorLabel> read_label(json::Lexer& lx) {
    return road::read_enum<ColorLabel>(Text{&lx}, kLabelWords);
}
json::Result<ColorLabel> read_label(const json::Value& v) {
    return road::read_enum<ColorLabel>(Buf{&v}, kLabelWords);
}
json::Result<CopyrightStatus> read_copyright_status(json::Lexer& lx) {
    return road::read_enum<CopyrightStatus>(Text{&lx}, kCopyrightWords);
}
json::Result<CopyrightStatus> read_copyright_status(const json::Value& v) {
    return road::read_enum<CopyrightStatus>(Buf{&v}, kCopyrightWords);
}
json::Result<std::vector<ColorLabel>> read_labels(json::Lexer& lx) {
    return enum_list<ColorLabel>(Text{&lx}, kLabelWords);
}
json::Result<std::vector<ColorLabel>> read_labels(const json::Value& v) {
    return enum_list<ColorLabel>(Buf{&v}, kLabelWords);
}

json::Result<PhotoMap> read_photo_map(json::Lexer& lx) {
    // The return type is spelled out because the error and the new pointer are different types.
    // Each photo is moved into a shared object that is const from then on, so maps can share it
    // and a change needs a new Photo.
    return id_map<PhotoMap>(lx, [](json::Lexer& l) -> Result<std::shared_ptr<const Photo>> {
        auto p = photo(Text{&l});
        if (!p) return fail(std::move(p).error());
        return std::make_shared<const Photo>(std::move(*p));
    });
}
json::Result<AlbumMap> read_album_map(json::Lexer& lx) {
    // Albums, and stacks below, go into the map as the records themselves, without the shared
    // pointer used for photos, so the reader's result is passed on unchanged.
    return id_map<AlbumMap>(lx, [](json::Lexer& l) { return album(Text{&l}); });
}
json::Result<StackMap> read_stack_map(json::Lexer& lx) {
    return id_map<StackMap>(lx, [](json::Lexer& l) { return stack(Text{&l}); });
}

}  // namespace vm::catalog
