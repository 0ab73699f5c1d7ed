// XMP packets: element tree, property maps, typed values and the photo metadata they carry.
#pragma once

#include <array>
#include <base/expected.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <meta/metadata.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::meta {

struct XmpNamespace {
    std::string_view prefix;
    std::string_view uri;
};

// The namespaces whose prefixes every name is normalised to, in declaration order.
inline constexpr std::array<XmpNamespace, 17> NAMESPACES{{
    {"x", "adobe:ns:meta/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"exifEX", "http://cipa.jp/exif/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"vm", "http://ns.velmora.app/vm/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"stArea", "http://ns.adobe.com/xmp/sType/Area#"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
}};

inline constexpr std::size_t kXmpMaxElements = 200'000;
inline constexpr std::size_t kXmpMaxDepth = 64;

struct XmpError {
    enum class Kind { NotWellFormed, TooLarge };
    Kind kind = Kind::NotWellFormed;
    std::string detail;  // the XML reader's message, for NotWellFormed

    static XmpError not_well_formed(std::string msg) { return {Kind::NotWellFormed, std::move(msg)}; }
    static XmpError too_large() { return {Kind::TooLarge, {}}; }
    std::string message() const;
    friend bool operator==(const XmpError&, const XmpError&) = default;
};

// One XML element after namespace normalisation.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> children;
    std::string text;

    const std::string* attr(std::string_view name) const;  // first attribute of that name
};

struct XmpValue {
    enum class Kind { Text, Array, Struct };
    Kind kind = Kind::Text;
    std::string str;                         // Text
    std::vector<XmpValue> items;             // Array
    std::map<std::string, XmpValue> fields;  // Struct, ordered by name

    static XmpValue make_text(std::string s) {
        XmpValue v;
        v.str = std::move(s);
        return v;
    }
    static XmpValue make_array(std::vector<XmpValue> items) {
        XmpValue v;
        v.kind = Kind::Array;
        v.items = std::move(items);
        return v;
    }
    static XmpValue make_struct() {
        XmpValue v;
        v.kind = Kind::Struct;
        return v;
    }

    // Trimmed payload of a text; the text of the first item of a non-empty array; else nothing.
    std::optional<std::string> text() const;
    // The named field of a structure; nothing for the other kinds.
    const XmpValue* field(std::string_view name) const;

    friend bool operator==(const XmpValue&, const XmpValue&) = default;
};

using XmpProps = std::map<std::string, std::vector<std::string>, std::less<>>;
using XmpValues = std::map<std::string, XmpValue, std::less<>>;

struct XmpData {
    Metadata metadata;
    std::optional<std::string> settings;  // first text of vm:settings
    XmpProps props;
    XmpValues values;
};

using NsScope = std::vector<std::pair<std::string, std::string>>;  // prefix -> URI, in order

base::expected<XmpData, XmpError> parse_xmp(std::string_view packet);
base::expected<Node, XmpError> parse_tree(std::string_view packet);

std::string canonical(std::string_view qname, const std::vector<NsScope>& scopes);
bool is_rdf_meta_attr(std::string_view name);
XmpValue node_value(const Node& node);
XmpValue node_struct(const Node& node);
void find_descriptions(const Node& node, std::vector<const Node*>& out);
void collect_description(const Node& description, const std::string& prefix, XmpProps& props);
void collect_property(const Node& node, const std::string& prefix, XmpProps& props);

// XMP GPSCoordinate "DDD,MM.mmmk" or "DDD,MM,SSk" in decimal degrees (north and east positive).
std::optional<double> parse_gps_coord(std::string_view text);
std::vector<Region> parse_regions(const XmpValue& regions);

}  // namespace vm::meta
