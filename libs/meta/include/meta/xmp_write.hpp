// XMP packet writing: one fixed text per record, byte for byte, for sidecars and embedded packets.
//
// The packet is built as text, not through an XML tree: one rdf:Description that declares every
// namespace the packet may use, one property per line. Record texts are escaped ("&amp;", "&lt;",
// "&gt;", "&apos;", "&quot;"); the program's own properties (prefix "vm") escape only '&', '<' and
// '>'. Characters XML 1.0 forbids (C0 controls but tab, line feed and carriage return; U+FFFE,
// U+FFFF) and ill-formed UTF-8 are written as U+FFFD. The writer never fails.
#pragma once

#include <meta/metadata.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::meta {

// The program's own properties in write order: (name, value). A name must be non-empty and hold only
// ASCII letters, digits and '_'; any other name is skipped.
using OwnProps = std::vector<std::pair<std::string, std::string>>;

// A list property of another application's namespace: declared with its prefix and URI on the
// description and written after the record's own lists. The prefix must differ from every prefix of
// NAMESPACES; a list without items is not written.
struct ForeignList {
    std::string_view prefix;
    std::string_view uri;
    std::string_view local;  // the property's local name
    bool ordered = false;    // rdf:Seq when true, else rdf:Bag
    std::vector<std::string> items;
};

// The packet of a record with the given own properties (sidecars pass "settings", "flag", "location")
// and other applications' lists (none but in a sidecar merged into one that has them).
std::string write_xmp_vm(const Metadata& md, const OwnProps& own, std::span<const ForeignList> foreign = {});
// The packet with the single own property "settings" (develop settings as compact JSON text) when
// given, else with none; used for the packets embedded in exported and converted files.
std::string write_xmp(const Metadata& md, std::optional<std::string_view> settings);

// A number as an EXIF-style fraction: "1/250" for 0.004, "28/10" for 2.8, "0/1" for 0.
std::string fraction_text(double x);
// Text with '&', '<', '>', '\'' and '"' replaced by their entity references (and characters XML
// forbids by U+FFFD).
std::string xml_escape_full(std::string_view s);
// Text with '&', '<' and '>' replaced by their entity references (and characters XML forbids by
// U+FFFD).
std::string xml_escape_partial(std::string_view s);

}  // namespace vm::meta
