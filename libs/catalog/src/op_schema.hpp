// The JSON schemas of the change operations, run by the JSON core on every road. Only the catalog's
// own sources and tests include this header; the rest of the program goes through catalog/op.hpp.
//
// Every field is required in the positional array form; in the object form the optional ones may be
// missing (none). Only Relink's "format" and SetContent's "preview_only" are left out when none. The
// "restore" mark of five kinds comes last, may be missing in both forms and is left out when false.
#pragma once

#include <catalog/op.hpp>

#include "schema.hpp"

namespace vm::catalog {

// An owned record is its record.
template <class T>
struct OwnedCodec {
    json::codec_for_t<T> inner{};

    void write(json::TokenWriter& w, const Owned<T>& v) const { inner.write(w, *v); }
    json::Value to_value(const Owned<T>& v) const { return inner.to_value(*v); }
    json::Status read(json::Lexer& lex, Owned<T>& out) const { return inner.read(lex, *out); }
    json::Status read(json::Value& v, json::Road road, Owned<T>& out) const {
        return inner.read(v, road, *out);
    }
    bool equal(const Owned<T>& a, const Owned<T>& b) const { return inner.equal(*a, *b); }
};
template <class T>
constexpr OwnedCodec<T> json_codec(std::type_identity<Owned<T>>) {
    return {};
}

// A shared record is its record; reading fills a value of its own.
template <class T>
struct SharedCodec {
    json::codec_for_t<T> inner{};

    void write(json::TokenWriter& w, const Shared<T>& v) const { inner.write(w, *v); }
    json::Value to_value(const Shared<T>& v) const { return inner.to_value(*v); }
    json::Status read(json::Lexer& lex, Shared<T>& out) const { return inner.read(lex, out.edit()); }
    json::Status read(json::Value& v, json::Road road, Shared<T>& out) const {
        return inner.read(v, road, out.edit());
    }
    bool equal(const Shared<T>& a, const Shared<T>& b) const {
        return a.handle() == b.handle() || inner.equal(*a, *b);
    }
};
template <class T>
constexpr SharedCodec<T> json_codec(std::type_identity<Shared<T>>) {
    return {};
}

// The rules of SetAlbumRules: a smart filter that must be present; null fails.
struct RulesCodec {
    SmartCodec inner{};

    void write(json::TokenWriter& w, const std::shared_ptr<const SmartFilter>& v) const { inner.write(w, v); }
    json::Value to_value(const std::shared_ptr<const SmartFilter>& v) const { return inner.to_value(v); }
    json::Status read(json::Lexer& lex, std::shared_ptr<const SmartFilter>& out) const {
        if (lex.peek() == json::Peek::Null) return json::fail(lex.invalid_type("struct Filter"));
        return inner.read(lex, out);
    }
    json::Status read(json::Value& v, json::Road road, std::shared_ptr<const SmartFilter>& out) const {
        if (v.is_null()) return json::fail(json::Error(json::invalid_type("null", "struct Filter")));
        return inner.read(v, road, out);
    }
    bool equal(const std::shared_ptr<const SmartFilter>& a,
               const std::shared_ptr<const SmartFilter>& b) const {
        return inner.equal(a, b);
    }
};

inline constexpr std::array<std::string_view, Op::kKinds> kOpTags{
    "addPhoto",      "removePhoto",   "setRating",   "setFlag",     "setLabel",      "setDevelop",
    "setMeta",       "setDeleted",    "setLocal",    "setVersions", "setHistory",    "pushHistory",
    "addAlbum",      "removeAlbum",   "renameAlbum", "moveAlbum",   "setAlbumOrder", "setAlbumPhotos",
    "setAlbumCover", "setAlbumRules", "addStack",    "removeStack", "setStack",      "setCaptured",
    "setAnalysis",   "setFile",       "relink",      "setContent",  "setLabelName",  "setBrowsed",
    "batch"};

// The kinds' names ("SetRating"): message texts and debug texts.
inline constexpr std::array<std::string_view, Op::kKinds> kOpNames{
    "AddPhoto",      "RemovePhoto",   "SetRating",   "SetFlag",     "SetLabel",      "SetDevelop",
    "SetMeta",       "SetDeleted",    "SetLocal",    "SetVersions", "SetHistory",    "PushHistory",
    "AddAlbum",      "RemoveAlbum",   "RenameAlbum", "MoveAlbum",   "SetAlbumOrder", "SetAlbumPhotos",
    "SetAlbumCover", "SetAlbumRules", "AddStack",    "RemoveStack", "SetStack",      "SetCaptured",
    "SetAnalysis",   "SetFile",       "Relink",      "SetContent",  "SetLabelName",  "SetBrowsed",
    "Batch"};

inline constexpr std::array<std::string_view, Op::kKinds> kOpMessageNames{
    "Op::AddPhoto",   "Op::RemovePhoto",   "Op::SetRating",      "Op::SetFlag",       "Op::SetLabel",
    "Op::SetDevelop", "Op::SetMeta",       "Op::SetDeleted",     "Op::SetLocal",      "Op::SetVersions",
    "Op::SetHistory", "Op::PushHistory",   "Op::AddAlbum",       "Op::RemoveAlbum",   "Op::RenameAlbum",
    "Op::MoveAlbum",  "Op::SetAlbumOrder", "Op::SetAlbumPhotos", "Op::SetAlbumCover", "Op::SetAlbumRules",
    "Op::AddStack",   "Op::RemoveStack",   "Op::SetStack",       "Op::SetCaptured",   "Op::SetAnalysis",
    "Op::SetFile",    "Op::Relink",        "Op::SetContent",     "Op::SetLabelName",  "Op::SetBrowsed",
    "Op::Batch"};

constexpr auto json_tagged(std::type_identity<Op::Kind>) {
    return json::tagged<Op::Kind>("Op", "op", kOpTags, kOpMessageNames);
}

// An operation is its tagged variant, without a wrapping object.
// Its members are defined after the kinds' schemas, which the variant's table needs.
struct OpCodec {
    void write(json::TokenWriter& w, const Op& v) const;
    json::Value to_value(const Op& v) const;
    json::Status read(json::Lexer& lex, Op& out) const;
    json::Status read(json::Value& v, json::Road road, Op& out) const;
    bool equal(const Op& a, const Op& b) const;
};
constexpr OpCodec json_codec(std::type_identity<Op>) {
    return {};
}

constexpr bool is_false(const bool& b) {
    return !b;
}

// ---- photo kinds ----

constexpr auto json_schema(std::type_identity<Op::AddPhoto>) {
    using namespace json;
    using O = Op::AddPhoto;
    return record<O>("Op::AddPhoto", field<&O::photo>("photo").required());
}
constexpr auto json_schema(std::type_identity<Op::RemovePhoto>) {
    using namespace json;
    using O = Op::RemovePhoto;
    return record<O>("Op::RemovePhoto", field<&O::id>("id").required());
}
constexpr auto json_schema(std::type_identity<Op::SetRating>) {
    using namespace json;
    using O = Op::SetRating;
    return record<O>("Op::SetRating", field<&O::id>("id").required(), field<&O::rating>("rating").required());
}
constexpr auto json_schema(std::type_identity<Op::SetFlag>) {
    using namespace json;
    using O = Op::SetFlag;
    return record<O>("Op::SetFlag", field<&O::id>("id").required(), field<&O::flag>("flag").required());
}
constexpr auto json_schema(std::type_identity<Op::SetLabel>) {
    using namespace json;
    using O = Op::SetLabel;
    return record<O>("Op::SetLabel", field<&O::id>("id").required(),
                     field<&O::label>("label").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetDevelop>) {
    using namespace json;
    using O = Op::SetDevelop;
    return record<O>("Op::SetDevelop", field<&O::id>("id").required(),
                     field<&O::settings>("settings", SettingsCodec{}).required(),
                     field<&O::label>("label").required(), field<&O::edited>("edited").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetMeta>) {
    using namespace json;
    using O = Op::SetMeta;
    return record<O>("Op::SetMeta", field<&O::id>("id").required(), field<&O::meta>("meta").required());
}
constexpr auto json_schema(std::type_identity<Op::SetDeleted>) {
    using namespace json;
    using O = Op::SetDeleted;
    return record<O>("Op::SetDeleted", field<&O::id>("id").required(),
                     field<&O::deleted>("deleted").required());
}
constexpr auto json_schema(std::type_identity<Op::SetLocal>) {
    using namespace json;
    using O = Op::SetLocal;
    return record<O>("Op::SetLocal", field<&O::id>("id").required(), field<&O::local>("local").required());
}
constexpr auto json_schema(std::type_identity<Op::SetVersions>) {
    using namespace json;
    using O = Op::SetVersions;
    return record<O>("Op::SetVersions", field<&O::id>("id").required(),
                     field<&O::versions>("versions").required());
}
constexpr auto json_schema(std::type_identity<Op::SetHistory>) {
    using namespace json;
    using O = Op::SetHistory;
    return record<O>("Op::SetHistory", field<&O::id>("id").required(),
                     field<&O::history>("history").required());
}
constexpr auto json_schema(std::type_identity<Op::PushHistory>) {
    using namespace json;
    using O = Op::PushHistory;
    return record<O>("Op::PushHistory", field<&O::id>("id").required(), field<&O::step>("step").required());
}

// ---- album kinds ----

constexpr auto json_schema(std::type_identity<Op::AddAlbum>) {
    using namespace json;
    using O = Op::AddAlbum;
    return record<O>("Op::AddAlbum", field<&O::album>("album").required(),
                     field<&O::restore>("restore").omit_if(is_false));
}
constexpr auto json_schema(std::type_identity<Op::RemoveAlbum>) {
    using namespace json;
    using O = Op::RemoveAlbum;
    return record<O>("Op::RemoveAlbum", field<&O::id>("id").required());
}
constexpr auto json_schema(std::type_identity<Op::RenameAlbum>) {
    using namespace json;
    using O = Op::RenameAlbum;
    return record<O>("Op::RenameAlbum", field<&O::id>("id").required(), field<&O::name>("name").required());
}
constexpr auto json_schema(std::type_identity<Op::MoveAlbum>) {
    using namespace json;
    using O = Op::MoveAlbum;
    return record<O>("Op::MoveAlbum", field<&O::id>("id").required(),
                     field<&O::parent>("parent").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetAlbumOrder>) {
    using namespace json;
    using O = Op::SetAlbumOrder;
    return record<O>("Op::SetAlbumOrder", field<&O::id>("id").required(),
                     field<&O::order>("order").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetAlbumPhotos>) {
    using namespace json;
    using O = Op::SetAlbumPhotos;
    return record<O>("Op::SetAlbumPhotos", field<&O::id>("id").required(),
                     field<&O::photos>("photos").required(), field<&O::restore>("restore").omit_if(is_false));
}
constexpr auto json_schema(std::type_identity<Op::SetAlbumCover>) {
    using namespace json;
    using O = Op::SetAlbumCover;
    return record<O>("Op::SetAlbumCover", field<&O::id>("id").required(),
                     field<&O::cover>("cover").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetAlbumRules>) {
    using namespace json;
    using O = Op::SetAlbumRules;
    return record<O>("Op::SetAlbumRules", field<&O::id>("id").required(),
                     field<&O::rules>("rules", RulesCodec{}).required(),
                     field<&O::restore>("restore").omit_if(is_false));
}

// ---- stack kinds ----

constexpr auto json_schema(std::type_identity<Op::AddStack>) {
    using namespace json;
    using O = Op::AddStack;
    return record<O>("Op::AddStack", field<&O::stack>("stack").required(),
                     field<&O::restore>("restore").omit_if(is_false));
}
constexpr auto json_schema(std::type_identity<Op::RemoveStack>) {
    using namespace json;
    using O = Op::RemoveStack;
    return record<O>("Op::RemoveStack", field<&O::id>("id").required());
}
constexpr auto json_schema(std::type_identity<Op::SetStack>) {
    using namespace json;
    using O = Op::SetStack;
    return record<O>("Op::SetStack", field<&O::id>("id").required(), field<&O::photos>("photos").required(),
                     field<&O::collapsed>("collapsed").required(),
                     field<&O::restore>("restore").omit_if(is_false));
}

// ---- photo file kinds ----

constexpr auto json_schema(std::type_identity<Op::SetCaptured>) {
    using namespace json;
    using O = Op::SetCaptured;
    return record<O>("Op::SetCaptured", field<&O::id>("id").required(),
                     field<&O::captured>("captured").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetAnalysis>) {
    using namespace json;
    using O = Op::SetAnalysis;
    return record<O>("Op::SetAnalysis", field<&O::id>("id").required(),
                     field<&O::analysis>("analysis").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetFile>) {
    using namespace json;
    using O = Op::SetFile;
    return record<O>("Op::SetFile", field<&O::id>("id").required(),
                     field<&O::file_name>("file_name").required(), field<&O::source>("source").required());
}
constexpr auto json_schema(std::type_identity<Op::Relink>) {
    using namespace json;
    using O = Op::Relink;
    return record<O>("Op::Relink", field<&O::id>("id").required(),
                     field<&O::file_name>("file_name").required(), field<&O::source>("source").required(),
                     field<&O::format>("format").required_in_array().omit_if_none());
}
constexpr auto json_schema(std::type_identity<Op::SetContent>) {
    using namespace json;
    using O = Op::SetContent;
    return record<O>("Op::SetContent", field<&O::id>("id").required(), field<&O::width>("width").required(),
                     field<&O::height>("height").required(), field<&O::file_size>("file_size").required(),
                     field<&O::content_hash>("content_hash").required_in_array(),
                     field<&O::preview_only>("preview_only").required_in_array().omit_if_none());
}

// ---- catalog kinds ----

constexpr auto json_schema(std::type_identity<Op::SetLabelName>) {
    using namespace json;
    using O = Op::SetLabelName;
    return record<O>("Op::SetLabelName", field<&O::label>("label").required(),
                     field<&O::name>("name").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::SetBrowsed>) {
    using namespace json;
    using O = Op::SetBrowsed;
    return record<O>("Op::SetBrowsed", field<&O::folder>("folder").required(),
                     field<&O::at>("at").required_in_array());
}
constexpr auto json_schema(std::type_identity<Op::Batch>) {
    using namespace json;
    using O = Op::Batch;
    return record<O>("Op::Batch", field<&O::ops>("ops").required());
}

// ---- the operation itself ----

inline void OpCodec::write(json::TokenWriter& w, const Op& v) const {
    json::Tagged<Op::Kind>{}.write(w, v.kind);
}
inline json::Value OpCodec::to_value(const Op& v) const {
    return json::Tagged<Op::Kind>{}.to_value(v.kind);
}
inline json::Status OpCodec::read(json::Lexer& lex, Op& out) const {
    return json::Tagged<Op::Kind>{}.read(lex, out.kind);
}
inline json::Status OpCodec::read(json::Value& v, json::Road road, Op& out) const {
    return json::Tagged<Op::Kind>{}.read(v, road, out.kind);
}
inline bool OpCodec::equal(const Op& a, const Op& b) const {
    return json::Tagged<Op::Kind>{}.equal(a.kind, b.kind);
}

}  // namespace vm::catalog
