// Merging the program's XMP packet into an existing sidecar, by text edits.
//
// The properties the program owns are removed from the existing text and the new packet's owned
// properties are inserted as one new rdf:Description before the end tag of rdf:RDF; every other
// byte of the existing text (other applications' properties and namespaces, comments, white space,
// the packet wrapper and padding) stays where it was. The result is checked by parsing it again:
// each owned property of the new packet must come out with the same texts.
#pragma once

#include <base/expected.hpp>
#include <cstddef>
#include <meta/xmp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::meta {

// Name patterns: a canonical qualified name ("dc:title") or a prefix ending in '*' ("vm:*").
struct OwnedProps {
    std::vector<std::string> always;    // removed from the existing text even without a new value
    std::vector<std::string> when_new;  // owned only when the new packet's first description has it
};

// The ownership lists of the sidecar writer.
OwnedProps sidecar_owned_props();

struct XmpAttr {
    std::string name;   // as written
    std::string key;    // canonical name
    std::string value;  // as written between the quotes (entities not resolved)
};

struct XmpProp {
    std::string name;       // canonical name
    std::size_t start = 0;  // offset of the '<' of its start tag
    std::size_t end = 0;    // offset just after its end tag
};

// One rdf:Description directly inside the recognised rdf:RDF.
struct XmpDesc {
    std::string name;  // as written
    std::vector<XmpAttr> attrs;
    std::vector<XmpProp> props;
    std::size_t start = 0;    // offset of the '<' of the start tag
    std::size_t tag_end = 0;  // offset just after the start tag
    std::size_t end = 0;      // offset just after the end tag (tag_end for an empty-element tag)
    bool empty = false;
};

struct XmpScan {
    std::optional<std::size_t> rdf_end;  // offset of the '<' of the first rdf:RDF's end tag
    std::vector<XmpDesc> descs;
};

// Positions of descriptions and properties; end tags must match their start tags.
base::expected<XmpScan, XmpError> scan_xmp(std::string_view packet);

// RDF and XML bookkeeping attribute names (namespace declarations, rdf:about, xml:lang, ...).
bool is_meta_attr(std::string_view canonical_name);

// The existing text with the owned properties replaced by those of the new packet (made by
// write_xmp_vm). A leading byte-order mark of the existing text is kept.
base::expected<std::string, XmpError> merge_xmp(std::string_view existing, std::string_view fresh,
                                                const OwnedProps& owned);

}  // namespace vm::meta
