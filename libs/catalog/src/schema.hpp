// The JSON schemas of the catalog records, run by the JSON core on every road. Only the catalog's
// own sources (json.cpp, storable.cpp) and tests include this header: the rest of the program reads
// and writes catalog records through the compiled entry points of catalog/json.hpp.
#pragma once

#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <catalog/settings_texts.hpp>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <memory>
#include <meta/region_json.hpp>

#include "depth_sink.hpp"
#include "settings_memo.hpp"
#include "shared_settings.hpp"

namespace vm::catalog {

// ---- reading one record ----

// Reads one value at the lexer's position.
template <class T>
json::Result<T> from_lexer(json::Lexer& lx) {
    T out{};
    if (auto st = json::read(lx, out); !st) return json::fail(std::move(st).error());
    return out;
}

// Reads buffered content or a tree. The codecs may take a value apart, so they read a copy.
template <class T>
json::Result<T> from_road(const json::Value& v, json::Road road) {
    json::Value copy = v;
    T out{};
    if (auto st = json::read(copy, road, out); !st) return json::fail(std::move(st).error());
    return out;
}

// ---- identifiers and enumerations ----

// An identifier is its unsigned 64-bit number.
template <class Tag>
struct IdCodec {
    json::Int<std::uint64_t> number{};

    void write(json::TokenWriter& w, Id<Tag> v) const { w.u64(v.value); }
    json::Value to_value(Id<Tag> v) const { return json::Value(v.value); }
    json::Status read(json::Lexer& lex, Id<Tag>& out) const { return number.read(lex, out.value); }
    json::Status read(json::Value& v, json::Road road, Id<Tag>& out) const {
        return number.read(v, road, out.value);
    }
    bool equal(Id<Tag> a, Id<Tag> b) const { return a == b; }
};
template <class Tag>
constexpr IdCodec<Tag> json_codec(std::type_identity<Id<Tag>>) {
    return {};
}

// The words of ids.hpp, by underlying value.
constexpr auto json_enum(std::type_identity<MediaKind>) {
    return json::EnumNames<MediaKind, kMediaKindWords.size()>{kMediaKindWords};
}
constexpr auto json_enum(std::type_identity<Flag>) {
    return json::EnumNames<Flag, kFlagWords.size()>{kFlagWords};
}
constexpr auto json_enum(std::type_identity<ColorLabel>) {
    return json::EnumNames<ColorLabel, kLabelWords.size()>{kLabelWords};
}
constexpr auto json_enum(std::type_identity<CopyrightStatus>) {
    return json::EnumNames<CopyrightStatus, kCopyrightWords.size()>{kCopyrightWords};
}

}  // namespace vm::catalog

// The filter, rule set and sort order.
#include "filter_schema.hpp"  // NOLINT(build/include): needs the codecs above

namespace vm::catalog {

// ---- members held out of line ----

// A member held out of line reads and writes as the optional it stands for: null (or left out) is none.
template <class C>
struct OutOfLineCodec {
    C inner{};
    template <class T>
    void write(json::TokenWriter& w, const OutOfLine<T>& v) const {
        if (v)
            inner.write(w, *v);
        else
            w.null();
    }
    template <class T>
    json::Value to_value(const OutOfLine<T>& v) const {
        return v ? inner.to_value(*v) : json::Value();
    }
    template <class T>
    json::Status read(json::Lexer& lex, OutOfLine<T>& out) const {
        if (lex.peek() == json::Peek::Null) {
            out.reset();
            return lex.read_null();
        }
        T tmp{};
        auto st = inner.read(lex, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    json::Status read(json::Value& v, json::Road road, OutOfLine<T>& out) const {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T tmp{};
        auto st = inner.read(v, road, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    bool equal(const OutOfLine<T>& a, const OutOfLine<T>& b) const {
        if (a.has_value() != b.has_value()) return false;
        return !a || inner.equal(*a, *b);
    }
};
template <class T>
constexpr auto json_codec(std::type_identity<OutOfLine<T>>) {
    return OutOfLineCodec<json::codec_for_t<T>>{json::codec_for<T>()};
}

// A sparse text reads and writes as a text; an empty one is held as none.
struct SparseTextCodec {
    json::Str inner{};
    void write(json::TokenWriter& w, const SparseText& v) const { inner.write(w, v.str()); }
    json::Value to_value(const SparseText& v) const { return inner.to_value(v.str()); }
    json::Status read(json::Lexer& lex, SparseText& out) const {
        std::string tmp;
        auto st = inner.read(lex, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    json::Status read(json::Value& v, json::Road road, SparseText& out) const {
        std::string tmp;
        auto st = inner.read(v, road, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    bool equal(const SparseText& a, const SparseText& b) const { return a == b; }
};
constexpr SparseTextCodec json_codec(std::type_identity<SparseText>) {
    return {};
}

// ---- develop settings held by a record ----

// Develop settings held by a record. Settings a record always holds (`Optional` false): a missing
// handle is written as the default settings so that the text stays readable. Settings a record may
// lack (an import look, `Optional` true): null is none. A read gives the record a handle of its
// own, except a read from JSON text while a SharedSettings is in use on the thread, which gives the
// records with the same settings text one handle.
template <bool Optional>
struct SettingsCodecOf {
    static constexpr bool optional = Optional;
    json::codec_for_t<DevelopSettings> inner{};

    void write(json::TokenWriter& w, const SettingsHandle& v) const {
        if (v)
            write_settings(w, v);
        else if (optional)
            w.null();
        else
            inner.write(w, DevelopSettings{});
    }
    json::Value to_value(const SettingsHandle& v) const {
        if (v) return inner.to_value(*v);
        return optional ? json::Value() : inner.to_value(DevelopSettings{});
    }
    json::Status read(json::Lexer& lex, SettingsHandle& out) const {
        if (optional && lex.peek() == json::Peek::Null) {
            out.reset();
            return lex.read_null();
        }
        if (auto* shared = detail::SharedSettings::in_use())
            return shared->read(lex, out,
                                [&](json::Lexer& at, DevelopSettings& s) { return inner.read(at, s); });
        auto s = std::make_shared<DevelopSettings>();
        if (auto st = inner.read(lex, *s); !st) return st;
        out = std::move(s);
        return {};
    }
    json::Status read(json::Value& v, json::Road road, SettingsHandle& out) const {
        if (optional && v.is_null()) {
            out.reset();
            return {};
        }
        auto s = std::make_shared<DevelopSettings>();
        if (auto st = inner.read(v, road, *s); !st) return st;
        out = std::move(s);
        return {};
    }
    // Compact text goes through the settings texts in use on the thread, when there are: kept text is
    // copied, other settings are encoded once and kept. Where only the nesting of the text is counted,
    // a kept text stands as "{}" with its levels told to the counter.
    void write_settings(json::TokenWriter& w, const SettingsHandle& v) const {
        SettingsTexts* texts = SettingsTexts::in_use();
        if (!texts || w.style() != json::Style::Compact) {
            write_settings(w, *v);
            return;
        }
        std::optional<SettingsTexts::Text> kept = texts->find(v);
        if (!kept) {
            std::string text;
            {
                json::BufferSink sink(text);
                json::TokenWriter encode(sink);
                inner.write(encode, *v);
            }
            kept = texts->keep(v, std::move(text));
        }
        if (auto* depth = dynamic_cast<detail::DepthSink*>(&w.sink())) {
            depth->next_object_opens(kept->levels);
            w.raw("{}");
            return;
        }
        w.raw(kept->json);
    }
    bool equal(const SettingsHandle& a, const SettingsHandle& b) const {
        if (a == b) return true;
        if (!a || !b) return false;
        return *a == *b;
    }

  private:
    // Otherwise through the kept texts of the thread's SettingsMemo when one is in scope and the
    // writing is compact.
    void write_settings(json::TokenWriter& w, const DevelopSettings& s) const {
        auto* memo = detail::SettingsMemo::in_use();
        if (!memo || w.style() != json::Style::Compact) {
            inner.write(w, s);
            return;
        }
        w.raw(memo->text_of(&s, [&](std::string& out) {
            json::BufferSink sink(out);
            json::TokenWriter text(sink);
            inner.write(text, s);
        }));
    }
};
using SettingsCodec = SettingsCodecOf<false>;
using OptionalSettingsCodec = SettingsCodecOf<true>;

// ---- sources ----

constexpr auto json_schema(std::type_identity<Source::File>) {
    using namespace json;
    return record<Source::File>("Source::File", field<&Source::File::path>("path").required());
}
constexpr auto json_schema(std::type_identity<Source::Demo>) {
    using namespace json;
    return record<Source::Demo>("Source::Demo", field<&Source::Demo::scene>("scene").required());
}
constexpr auto json_tagged(std::type_identity<decltype(Source::value)>) {
    return json::tagged<decltype(Source::value)>("Source", "type", {"file", "demo"},
                                                 {"Source::File", "Source::Demo"});
}
// A source is its tagged variant, without a wrapping object.
struct SourceCodec {
    json::Tagged<decltype(Source::value)> tagged{};

    void write(json::TokenWriter& w, const Source& v) const { tagged.write(w, v.value); }
    json::Value to_value(const Source& v) const { return tagged.to_value(v.value); }
    json::Status read(json::Lexer& lex, Source& out) const { return tagged.read(lex, out.value); }
    json::Status read(json::Value& v, json::Road road, Source& out) const {
        return tagged.read(v, road, out.value);
    }
    bool equal(const Source& a, const Source& b) const { return a == b; }
};
constexpr SourceCodec json_codec(std::type_identity<Source>) {
    return {};
}

// ---- smart filters ----

// The filter of a smart album: null is none; otherwise the filter record, shared once read.
struct SmartCodec {
    void write(json::TokenWriter& w, const std::shared_ptr<const SmartFilter>& v) const {
        if (v)
            json::write(w, *v);
        else
            w.null();
    }
    json::Value to_value(const std::shared_ptr<const SmartFilter>& v) const {
        return v ? json::to_value(*v) : json::Value();
    }
    json::Status read(json::Lexer& lex, std::shared_ptr<const SmartFilter>& out) const;
    json::Status read(json::Value& v, json::Road road, std::shared_ptr<const SmartFilter>& out) const;
    bool equal(const std::shared_ptr<const SmartFilter>& a,
               const std::shared_ptr<const SmartFilter>& b) const {
        if (a == b) return true;
        if (!a || !b) return false;
        return *a == *b;
    }
};

// ---- records ----

constexpr auto json_schema(std::type_identity<Meta>) {
    using namespace json;
    using M = Meta;
    return record<M>("Meta", field<&M::camera>("camera"), field<&M::lens>("lens"),
                     field<&M::focal_mm>("focal_mm"), field<&M::aperture>("aperture"),
                     field<&M::shutter>("shutter"), field<&M::iso>("iso"), field<&M::location>("location"),
                     field<&M::city>("city"), field<&M::state>("state"), field<&M::country>("country"),
                     field<&M::gps>("gps"), field<&M::title>("title"), field<&M::caption>("caption"),
                     field<&M::alt_text>("alt_text"), field<&M::extended_description>("extended_description"),
                     field<&M::copyright>("copyright"),
                     field<&M::copyright_status>("copyright_status").omit_if([](const CopyrightStatus& s) {
                         return s == CopyrightStatus::Unknown;
                     }),
                     field<&M::usage_terms>("usage_terms").omit_if_empty(),
                     field<&M::copyright_url>("copyright_url").omit_if_empty(), field<&M::creator>("creator"),
                     field<&M::keywords>("keywords"), field<&M::regions>("regions").omit_if_empty(),
                     field<&M::make>("make").omit_if_empty(), field<&M::model>("model").omit_if_empty());
}

constexpr auto json_schema(std::type_identity<Version>) {
    using namespace json;
    return record<Version>(
        "Version", field<&Version::name>("name").required(), field<&Version::created>("created").required(),
        field<&Version::settings>("settings", SettingsCodec{}).required(), field<&Version::auto_>("auto"));
}

constexpr auto json_schema(std::type_identity<HistoryStep>) {
    using namespace json;
    return record<HistoryStep>("HistoryStep", field<&HistoryStep::label>("label").required(),
                               field<&HistoryStep::settings>("settings", SettingsCodec{}).required());
}

constexpr auto json_schema(std::type_identity<Analysis>) {
    using namespace json;
    return record<Analysis>("Analysis", field<&Analysis::sharpness>("sharpness").required(),
                            field<&Analysis::clipped>("clipped").required(),
                            field<&Analysis::group>("group").required_in_array(),
                            field<&Analysis::best>("best").required());
}

constexpr auto json_schema(std::type_identity<Photo>) {
    using namespace json;
    using P = Photo;
    return record<P>(
        "Photo", field<&P::id>("id").required(), field<&P::source>("source").required(),
        field<&P::file_name>("file_name").required(), field<&P::kind>("kind"),
        field<&P::format>("format").required(), field<&P::width>("width").required(),
        field<&P::height>("height").required(), field<&P::file_size>("file_size"),
        field<&P::captured>("captured"), field<&P::imported>("imported").required(), field<&P::meta>("meta"),
        field<&P::rating>("rating"), field<&P::flag>("flag"), field<&P::label>("label"),
        field<&P::develop>("develop", SettingsCodec{}).required(), field<&P::edited>("edited"),
        field<&P::versions>("versions"), field<&P::history>("history"), field<&P::deleted>("deleted"),
        field<&P::local>("local").omit_if_zero(), field<&P::duration>("duration"),
        field<&P::as_shot_wb>("as_shot_wb"), field<&P::content_hash>("content_hash").omit_if_none(),
        field<&P::embedded_lens>("embedded_lens").omit_if_none(),
        field<&P::copy_of>("copy_of").omit_if_none(), field<&P::copy_name>("copy_name").omit_if_none(),
        field<&P::import_look>("import_look", OptionalSettingsCodec{}).omit_if_none(),
        field<&P::analysis>("analysis").omit_if_none(),
        field<&P::preview_only>("preview_only").omit_if_none(),
        field<&P::local_baseline>("local_baseline").omit_if_none());
}

constexpr auto json_schema(std::type_identity<Album>) {
    using namespace json;
    using A = Album;
    return record<A>("Album", field<&A::id>("id").required(), field<&A::name>("name").required(),
                     field<&A::parent>("parent"), field<&A::folder>("folder"), field<&A::photos>("photos"),
                     field<&A::cover>("cover"), field<&A::smart>("smart", SmartCodec{}).omit_if_none(),
                     field<&A::quick>("quick").omit_if_zero(), field<&A::order>("order").omit_if_none());
}

constexpr auto json_schema(std::type_identity<Stack>) {
    using namespace json;
    return record<Stack>("Stack", field<&Stack::id>("id").required(),
                         field<&Stack::photos>("photos").required(), field<&Stack::collapsed>("collapsed"));
}

}  // namespace vm::catalog
