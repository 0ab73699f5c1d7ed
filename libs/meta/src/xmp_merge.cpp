// Merging into existing sidecars: a scan by offsets, a list of text edits, and a check by parsing.
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <meta/keywords.hpp>
#include <meta/xml.hpp>
#include <meta/xmp_merge.hpp>
#include <set>

#include "text.hpp"

namespace vm::meta {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The xml prefix is bound without any declaration in the document, so scan_xmp starts its scopes
// with it.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

base::unexpected<XmpError> not_well_formed(std::string msg) {
    return base::unexpected(XmpError::not_well_formed(std::move(msg)));
}

// What an open element means to scan_xmp, decided by its name and its parent's role. desc is an
// index into the scan's descs rather than a pointer, because that vector grows during the scan.
struct Role {
    enum class Kind { Other, Rdf, Description, Property };
    Kind kind = Kind::Other;
    std::size_t desc = 0;   // Description, Property
    std::string name;       // Property: canonical name
    std::size_t start = 0;  // Property: offset of its start tag
};

std::string_view rdf_uri() {
    for (const auto& ns : NAMESPACES)
        if (ns.prefix == "rdf") return ns.uri;
    return {};
}

// A trailing '*' matches every name that begins with the part before it: "vm:*" covers
// "vm:settings". Without it the names must be equal.
bool matches(std::string_view pattern, std::string_view name) {
    if (!pattern.empty() && pattern.back() == '*')
        return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches(p, name); });
}

// Steps back over blanks and tabs, then over one line break (LF or CR LF).
std::size_t back_trim(std::string_view text, std::size_t offset) {
    // Lets a removed element take its indentation and line break along. With "x", CR LF and three
    // blanks before the element, the result is the offset just behind "x". Only one break is
    // taken, so blank lines further up stay.
    std::size_t i = std::min(offset, text.size());
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
    if (i > 0 && text[i - 1] == '\n') {
        --i;
        if (i > 0 && text[i - 1] == '\r') --i;
    }
    return i;
}

// Replaces the bytes from start up to, but not including, end of the old text. Equal offsets
// insert, and an empty text deletes.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

}  // namespace

// Names in the first list are removed from the old file even when the new packet lacks them, which
// is how a cleared field disappears. Those in the second give way only to a new value, so a
// position already in the file survives a packet without one.
OwnedProps sidecar_owned_props() {
    OwnedProps owned{
        {"xmp:Rating", "xmp:Label", "dc:title", "dc:description", "dc:rights", "dc:creator", "dc:subject",
         "Iptc4xmpCore:Location", "Iptc4xmpCore:AltTextAccessibility", "Iptc4xmpCore:ExtDescrAccessibility",
         "photoshop:City", "photoshop:State", "photoshop:Country", "xmpRights:Marked", "xmpRights:UsageTerms",
         "xmpRights:WebStatement", "vm:*"},
        {"exif:DateTimeOriginal", "photoshop:DateCreated", "exif:GPSLatitude", "exif:GPSLongitude"},
    };
    // The keyword path lists go with dc:subject: each is rewritten from the photo's keywords, or removed
    // with them, so that no list of the file holds keywords the others lack.
    owned.always.emplace_back("lr:hierarchicalSubject");
    for (const auto& list : kForeignKeywordPathLists)
        owned.always.push_back(fmt::format("{}:{}", list.prefix, list.local));
    return owned;
}

// Attributes that declare namespaces or belong to the RDF syntax rather than hold a property.
// merge_xmp never drops them, and a description left with nothing else can go as a whole.
bool is_meta_attr(std::string_view name) {
    return (name.size() >= 5 && name.starts_with("xmlns")) || name == "rdf:ID" || name == "xml:lang" ||
           name == "rdf:about" || name == "rdf:nodeID" || name == "rdf:resource" || name == "rdf:datatype" ||
           name == "rdf:parseType";
}

// Walks the packet once and notes the byte offsets of each description and of the properties
// directly inside it, so merge_xmp can cut and copy text without writing the document anew. roles
// and names grow and shrink together, one entry for each open element, and scopes holds one more
// for the built-in xml prefix.
base::expected<XmpScan, XmpError> scan_xmp(std::string_view text) {
    xml::Reader reader(text);
    std::vector<NsScope> scopes{NsScope{{"xml", std::string(kXmlNamespace)}}};
    std::vector<Role> roles;
    std::vector<std::string_view> names;  // raw names of the open elements, for end-tag checks
    std::size_t count = 0;
    XmpScan scan;
    while (true) {
        auto ev = reader.next();
        if (!ev) return not_well_formed(std::move(ev.error()));
        switch (ev->kind) {
            case xml::EventKind::Start:
            case xml::EventKind::Empty: {
                // The depth test counts an empty element too, though it is never pushed.
                if (++count > kXmpMaxElements || roles.size() + 1 > kXmpMaxDepth)
                    return base::unexpected(XmpError::too_large());
                NsScope scope;
                std::vector<std::pair<std::string, std::string>> raw;
                std::optional<std::string> bad;
                xml::for_each_attribute(ev->content, [&](const xml::Attribute& a) {
                    // The callback has no way to end the walk, so after the first bad attribute it
                    // ignores the rest and that message is the one reported.
                    if (bad) return;
                    if (a.malformed) {
                        bad = fmt::format("malformed or repeated attribute {} in the tag at byte {}",
                                          detail::utf8_lossy(a.name), ev->begin);
                        return;
                    }
                    std::string name = detail::utf8_lossy(a.name);
                    std::string value = detail::utf8_lossy(a.value);
                    if (name == "xmlns")
                        scope.emplace_back(std::string(), value);
                    else if (name.starts_with("xmlns:"))
                        scope.emplace_back(name.substr(6), value);
                    raw.emplace_back(std::move(name), std::move(value));
                });
                if (bad) return not_well_formed(std::move(*bad));
                // Pushed before names are resolved, because an element may use a prefix that it
                // declares itself.
                scopes.push_back(std::move(scope));
                std::string name = canonical(detail::utf8_lossy(ev->name), scopes);
                // Points into roles, so it may be read only before the push_back below, which can
                // move the entries.
                const Role* parent = roles.empty() ? nullptr : &roles.back();
                Role role;
                if (parent && parent->kind == Role::Kind::Rdf && name == "rdf:Description") {
                    XmpDesc d;
                    d.name = detail::utf8_lossy(ev->name);
                    for (auto& [n, v] : raw) {
                        std::string key = canonical(n, scopes);
                        d.attrs.push_back(XmpAttr{std::move(n), std::move(key), std::move(v)});
                    }
                    d.start = ev->begin;
                    // For an empty element both offsets are final; otherwise the matching end tag
                    // moves end further on.
                    d.tag_end = d.end = ev->end;
                    d.empty = ev->kind == xml::EventKind::Empty;
                    role.kind = Role::Kind::Description;
                    role.desc = scan.descs.size();
                    scan.descs.push_back(std::move(d));
                } else if (parent && parent->kind == Role::Kind::Description) {
                    // Only direct children of a description count as properties. What lies deeper
                    // stays Other and travels within the property's byte range.
                    role.kind = Role::Kind::Property;
                    role.desc = parent->desc;
                    role.name = std::move(name);
                    role.start = ev->begin;
                } else if (name == "rdf:RDF" && !scan.rdf_end) {
                    role.kind = Role::Kind::Rdf;
                }
                if (ev->kind == xml::EventKind::Start) {
                    roles.push_back(std::move(role));
                    names.push_back(ev->name);
                } else {
                    // No End event follows an empty element, so its scope is dropped and its
                    // property recorded right here.
                    scopes.pop_back();
                    if (role.kind == Role::Kind::Property)
                        scan.descs[role.desc].props.push_back(XmpProp{role.name, role.start, ev->end});
                }
                break;
            }
            case xml::EventKind::End: {
                if (roles.empty()) return not_well_formed("unbalanced end tag");
                // Raw names are compared, prefix included, as XML requires. The reader counts only
                // depth and would let a mismatched pair through.
                if (ev->name != names.back())
                    return not_well_formed(fmt::format("end tag </{}> at byte {} does not close <{}>",
                                                       detail::utf8_lossy(ev->name), ev->begin,
                                                       detail::utf8_lossy(names.back())));
                scopes.pop_back();
                names.pop_back();
                Role role = std::move(roles.back());
                roles.pop_back();
                switch (role.kind) {
                    case Role::Kind::Rdf:
                        // The offset where the closing tag begins, before which merge_xmp inserts.
                        // An empty rdf:RDF element has no such tag and leaves rdf_end unset, so
                        // merge_xmp refuses that file.
                        if (!scan.rdf_end) scan.rdf_end = ev->begin;
                        break;
                    case Role::Kind::Description:
                        scan.descs[role.desc].end = ev->end;
                        break;
                    case Role::Kind::Property:
                        scan.descs[role.desc].props.push_back(
                            XmpProp{std::move(role.name), role.start, ev->end});
                        break;
                    case Role::Kind::Other:
                        break;
                }
                break;
            }
            case xml::EventKind::Eof:
                if (!roles.empty()) return not_well_formed("unclosed element");
                return scan;
            default:
                break;
        }
    }
}

// Removes the owned properties from the old file, adds those of the new packet in a description of
// their own, and copies the bytes between the edits unchanged. The text is returned only if it
// parses again and the owned properties read back with the new packet's values; otherwise the
// caller gets an error and no partial result.
base::expected<std::string, XmpError> merge_xmp(std::string_view existing, std::string_view fresh,
                                                const OwnedProps& owned) {
    std::string_view bom;
    // Offsets in old_scan and in the edits count from behind the byte order mark, so they apply to
    // e and not to existing. The mark is put back when out is started.
    std::string_view e = existing;
    if (e.starts_with(kBom)) {
        bom = kBom;
        e.remove_prefix(kBom.size());
    }
    if (auto parsed = parse_xmp(e); !parsed) return base::unexpected(std::move(parsed.error()));
    auto old_scan = scan_xmp(e);
    if (!old_scan) return base::unexpected(std::move(old_scan.error()));
    if (!old_scan->rdf_end) return not_well_formed("no rdf:RDF element");
    auto new_scan = scan_xmp(fresh);
    if (!new_scan) return base::unexpected(std::move(new_scan.error()));
    if (new_scan->descs.empty()) return not_well_formed("the new packet has no rdf:Description");
    const XmpDesc& fresh_desc = new_scan->descs.front();
    std::set<std::string, std::less<>> fresh_names;
    for (const auto& p : fresh_desc.props) fresh_names.insert(p.name);

    // Names in when_new count as owned only if the new packet brings the property: with no
    // exif:GPSLatitude there, the old one stays.
    auto is_owned = [&](std::string_view name) {
        if (matches_any(owned.always, name)) return true;
        return matches_any(owned.when_new, name) && fresh_names.contains(name);
    };

    std::vector<Edit> edits;
    for (const XmpDesc& d : old_scan->descs) {
        std::vector<bool> drop_attr(d.attrs.size());
        // all_attrs_go starts as true, so a description without attributes can still be removed
        // once all its properties go.
        bool any_attr = false, all_attrs_go = true;
        for (std::size_t i = 0; i < d.attrs.size(); ++i) {
            bool meta = is_meta_attr(d.attrs[i].key);
            bool own = is_owned(d.attrs[i].key);
            drop_attr[i] = !meta && own;
            any_attr = any_attr || drop_attr[i];
            all_attrs_go = all_attrs_go && (meta || own);
        }
        std::vector<const XmpProp*> drop_props;
        for (const auto& p : d.props)
            if (is_owned(p.name)) drop_props.push_back(&p);
        if (!any_attr && drop_props.empty()) continue;
        // Nothing but syntax attributes would remain, so the whole element goes in one edit. The
        // continue matters: further edits inside this range would overlap it.
        if (all_attrs_go && drop_props.size() == d.props.size()) {
            edits.push_back(Edit{back_trim(e, d.start), d.end, {}});
            continue;
        }
        if (any_attr) {
            // Attributes are dropped by writing the start tag again without them; the edit ends at
            // tag_end, so the content that follows is not touched.
            std::string tag = "<" + d.name;
            for (std::size_t i = 0; i < d.attrs.size(); ++i) {
                if (drop_attr[i]) continue;
                std::string value = d.attrs[i].value;
                // The tag is written with double quotes, while the old value may have stood in
                // single ones and contain a double quote. The search goes on six characters later,
                // past the entity just put in.
                for (std::size_t at = value.find('"'); at != std::string::npos; at = value.find('"', at + 6))
                    value.replace(at, 1, "&quot;");
                tag += fmt::format("\n    {}=\"{}\"", d.attrs[i].name, value);
            }
            tag += d.empty ? "/>" : ">";
            edits.push_back(Edit{d.start, d.tag_end, std::move(tag)});
        }
        for (const XmpProp* p : drop_props) edits.push_back(Edit{back_trim(e, p->start), p->end, {}});
    }

    // The new description carries the namespace declarations of its own packet, so the copied
    // properties keep their meaning even if the old file binds those prefixes differently.
    std::string desc = fmt::format("\n  <rdf:Description rdf:about=\"\"\n    xmlns:rdf=\"{}\"", rdf_uri());
    // xmlns:rdf is already written above, and a repeated attribute would make the tag malformed.
    for (const auto& a : fresh_desc.attrs)
        if (a.name.starts_with("xmlns:") && a.name != "xmlns:rdf")
            desc += fmt::format("\n    {}=\"{}\"", a.name, a.value);
    desc += ">";
    bool copied = false;
    for (const auto& p : fresh_desc.props) {
        // is_owned is not needed here: these properties come from the new packet, so the condition
        // on when_new is met.
        if (!matches_any(owned.always, p.name) && !matches_any(owned.when_new, p.name)) continue;
        if (p.start > p.end || p.end > fresh.size() || !base::is_char_boundary(fresh, p.start) ||
            !base::is_char_boundary(fresh, p.end))
            return not_well_formed("bad property span");
        desc += "\n   ";
        desc += fresh.substr(p.start, p.end - p.start);
        copied = true;
    }
    desc += "\n  </rdf:Description>";
    // With nothing to copy, the merge only removes and no empty description is added.
    if (copied) {
        // Inserting behind the last visible character keeps the old line break and indentation in
        // front of the closing tag.
        std::size_t at = base::trim_end(e.substr(0, *old_scan->rdf_end)).size();
        edits.push_back(Edit{at, at, std::move(desc)});
    }

    // The edits are applied front to back, but the insertion was added last and descriptions add
    // theirs in groups. By start and then end, a removal of 400 to 500 comes before an insertion
    // at 500.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::string out(bom);
    out.reserve(existing.size() + 4096);
    std::size_t cursor = 0;
    for (const Edit& ed : edits) {
        // Touching edits are fine, as start may equal cursor. A smaller start would mean copying
        // or removing the same bytes twice.
        if (ed.start < cursor) return not_well_formed("overlapping edits");
        // Both ends of the copied piece must fall between characters, so that no UTF-8 sequence is
        // split.
        if (ed.start > e.size() || !base::is_char_boundary(e, cursor) || !base::is_char_boundary(e, ed.start))
            return not_well_formed("bad span");
        out += e.substr(cursor, ed.start - cursor);
        out += ed.text;
        cursor = ed.end;
    }
    if (cursor > e.size() || !base::is_char_boundary(e, cursor)) return not_well_formed("bad span");
    out += e.substr(cursor);

    auto merged = parse_xmp(out);
    if (!merged) return base::unexpected(std::move(merged.error()));
    auto fresh_data = parse_xmp(fresh);
    if (!fresh_data) return base::unexpected(std::move(fresh_data.error()));
    for (const auto& [path, texts] : fresh_data->props) {
        // Ownership goes by the top-level property, the part before the first slash:
        // "exif:Flash/exif:Fired" is looked up as "exif:Flash". A path without a slash is used
        // whole.
        std::string_view top = std::string_view(path).substr(0, path.find('/'));
        if (!matches_any(owned.always, top) && !matches_any(owned.when_new, top)) continue;
        auto it = merged->props.find(path);
        // The lists of texts have to agree in number, order and content, so a leftover old value
        // that adds to or replaces a new one is caught here.
        if (it == merged->props.end() || it->second != texts)
            return not_well_formed(fmt::format("{} did not survive the merge", path));
    }
    return out;
}

}  // namespace vm::meta
