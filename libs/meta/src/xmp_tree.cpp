// XMP packet reading: element tree, namespace normalisation and the two property maps.
#include <fmt/format.h>

#include <algorithm>
#include <base/xml_reference.hpp>
#include <meta/xml.hpp>
#include <meta/xmp.hpp>
#include <unordered_map>

#include "text.hpp"

namespace vm::meta {

// The detail text comes into the message for the malformed case alone; the size limit has one
// fixed wording for both depth and element count.
std::string XmpError::message() const {
    if (kind == Kind::TooLarge) return "XMP packet too deeply nested or too large";
    return fmt::format("XMP is not well-formed XML: {}", detail);
}

// Returns a pointer into this node's own attribute list, so it is good only while the node is
// neither moved nor changed. The first match wins, and null tells a missing attribute from one
// with an empty value. Names are compared as stored, which after parse_tree means with normalised
// prefixes.
const std::string* Node::attr(std::string_view n) const {
    for (const auto& [k, v] : attrs)
        if (k == n) return &v;
    return nullptr;
}

// An array answers with its first item, recursively, so an array of arrays works too. A struct or
// an empty array has no text and gives nullopt, while an empty text value gives an empty string.
std::optional<std::string> XmpValue::text() const {
    if (kind == Kind::Text) return std::string(detail::trim(str));
    if (kind == Kind::Array && !items.empty()) return items.front().text();
    return std::nullopt;
}

const XmpValue* XmpValue::field(std::string_view name) const {
    if (kind != Kind::Struct) return nullptr;
    auto it = fields.find(std::string(name));
    return it == fields.end() ? nullptr : &it->second;
}

// Tells RDF and XML syntax attributes from those that carry a property. It compares literal
// prefixes, so names must already have been resolved to the prefixes of NAMESPACES.
bool is_rdf_meta_attr(std::string_view n) {
    return n == "rdf:ID" || n == "xml:lang" || n == "rdf:about" || n == "rdf:nodeID" || n == "rdf:resource" ||
           n == "rdf:datatype" || n == "rdf:parseType" || n.starts_with("xmlns");
}

// The innermost binding of the prefix decides, even when NAMESPACES lacks its URI; the name then
// stays as written and outer scopes are not consulted. If the table lists a URI under "dc" and the
// packet binds it to "a", "a:title" becomes "dc:title". A name without a colon is looked up under
// the empty prefix, which is how a default namespace is stored.
std::string canonical(std::string_view qname, const std::vector<NsScope>& scopes) {
    auto colon = qname.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    if (prefix == "xml" || prefix == "xmlns") return std::string(qname);
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        for (auto b = scope->rbegin(); b != scope->rend(); ++b) {
            if (b->first != prefix) continue;
            for (const auto& ns : NAMESPACES)
                if (ns.uri == b->second) return fmt::format("{}:{}", ns.prefix, local);
            return std::string(qname);
        }
    }
    return std::string(qname);
}

namespace {

// The namespace bindings in force, for resolving names in one pass: each prefix maps to the stack of
// URIs bound to it (the innermost, and within one element the last, binding on top). Resolves
// exactly like `canonical` over the scope stack, without scanning every scope for every name.
class Bindings {
  public:
    Bindings() { push({{"xml", "http://www.w3.org/XML/1998/namespace"}}); }
    // Records one entry per binding, duplicates included, so that pop takes off exactly as many
    // URIs as were added. An empty scope must be pushed too, because parse_tree pops once per
    // element whether or not it declared anything.
    void push(const NsScope& scope) {
        std::vector<std::string> prefixes;
        prefixes.reserve(scope.size());
        for (const auto& [prefix, uri] : scope) {
            bound_[prefix].push_back(uri);
            prefixes.push_back(prefix);
        }
        scopes_.push_back(std::move(prefixes));
    }
    // Needs a matching push. Erasing a prefix whose stack has run empty is what lets resolve call
    // back() on whatever it finds.
    void pop() {
        for (const auto& prefix : scopes_.back()) {
            auto it = bound_.find(prefix);
            it->second.pop_back();
            if (it->second.empty()) bound_.erase(it);
        }
        scopes_.pop_back();
    }
    std::string resolve(std::string_view qname) const {
        auto colon = qname.find(':');
        std::string_view prefix =
            colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
        std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        if (prefix == "xml" || prefix == "xmlns") return std::string(qname);
        auto it = bound_.find(std::string(prefix));
        if (it == bound_.end()) return std::string(qname);
        for (const auto& ns : NAMESPACES)
            if (ns.uri == it->second.back()) return fmt::format("{}:{}", ns.prefix, local);
        return std::string(qname);
    }

  private:
    // Never holds an empty stack between calls; resolve relies on that.
    std::unordered_map<std::string, std::vector<std::string>> bound_;
    // The prefixes bound by each open scope, outermost first, so that pop knows which stacks to
    // shorten.
    std::vector<std::vector<std::string>> scopes_;
};

// Loops because a packet may start with more than one byte order mark.
std::string_view strip_boms(std::string_view s) {
    while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    return s;
}

}  // namespace

// Keeps the open elements on a stack and moves each one into its parent's children when it closes.
// The bottom entry is an artificial root that is never closed, so it gathers the top-level
// elements and any text outside them, and is what the caller gets back.
base::expected<Node, XmpError> parse_tree(std::string_view packet) {
    xml::Reader reader(strip_boms(packet));
    std::vector<Node> stack(1);
    stack[0].name = "#root";
    Bindings scopes;
    std::size_t count = 0;
    while (true) {
        auto ev = reader.next();
        if (!ev) return base::unexpected(XmpError::not_well_formed(std::move(ev.error())));
        switch (ev->kind) {
            case xml::EventKind::Start:
            case xml::EventKind::Empty: {
                // With the root on the stack, its size equals the depth of the element now
                // starting, so elements nested exactly kXmpMaxDepth deep still pass. The limit
                // also bounds the recursion of the functions that later walk the tree.
                if (++count > kXmpMaxElements || stack.size() > kXmpMaxDepth)
                    return base::unexpected(XmpError::too_large());
                NsScope scope;
                std::vector<std::pair<std::string, std::string>> raw;
                // Declarations and ordinary attributes are separated first, because a prefix may
                // be used in a tag before the attribute that declares it. A malformed attribute is
                // skipped and does not fail the packet.
                xml::for_each_attribute(ev->content, [&](const xml::Attribute& a) {
                    if (a.malformed) return;
                    std::string name = detail::utf8_lossy(a.name);
                    std::string value = base::resolve_xml_references(detail::utf8_lossy(a.value));
                    if (name == "xmlns")
                        scope.emplace_back(std::string(), std::move(value));
                    else if (name.starts_with("xmlns:"))
                        scope.emplace_back(name.substr(6), std::move(value));
                    else
                        raw.emplace_back(std::move(name), std::move(value));
                });
                // Must come before any name is resolved: an element's own declarations already
                // apply to its own name and attributes.
                scopes.push(scope);
                Node node;
                node.name = scopes.resolve(detail::utf8_lossy(ev->name));
                node.attrs.reserve(raw.size());
                for (auto& [k, v] : raw) node.attrs.emplace_back(scopes.resolve(k), std::move(v));
                if (ev->kind == xml::EventKind::Empty) {
                    // An empty element gets no End event, so its scope is closed here.
                    scopes.pop();
                    stack.back().children.push_back(std::move(node));
                } else {
                    stack.push_back(std::move(node));
                }
                break;
            }
            case xml::EventKind::End: {
                // Only the artificial root is left, so this end tag matches nothing.
                if (stack.size() < 2)
                    return base::unexpected(XmpError::not_well_formed("end tag without an open element"));
                Node node = std::move(stack.back());
                stack.pop_back();
                scopes.pop();
                stack.back().children.push_back(std::move(node));
                break;
            }
            // Text pieces split by child elements, CDATA or references are joined into one string
            // on the enclosing element.
            case xml::EventKind::Text:
                stack.back().text += detail::utf8_lossy(ev->content);
                break;
            case xml::EventKind::CData:
                stack.back().text += detail::utf8_lossy(ev->content);
                break;
            case xml::EventKind::EntityRef:
                if (auto c = base::xml_reference(ev->name)) {
                    detail::append_utf8(stack.back().text, *c);
                } else {
                    // A reference that cannot be resolved is kept as written, for example "&foo;",
                    // and does not fail the packet.
                    stack.back().text += '&';
                    stack.back().text += detail::utf8_lossy(ev->name);
                    stack.back().text += ';';
                }
                break;
            case xml::EventKind::Eof:
                // Elements still open at the end are folded into their parents from the inside
                // out: with root, a and b open, b goes into a, then a into root. A packet that
                // lacks its last end tags thus keeps what was read.
                while (stack.size() > 1) {
                    Node node = std::move(stack.back());
                    stack.pop_back();
                    stack.back().children.push_back(std::move(node));
                }
                return std::move(stack[0]);
            default:
                break;
        }
    }
}

// Children are added after attributes and replace entries of the same name, so a child element
// beats an attribute and the last of several equal children wins.
XmpValue node_struct(const Node& node) {
    XmpValue v = XmpValue::make_struct();
    for (const auto& [k, val] : node.attrs)
        if (!is_rdf_meta_attr(k)) v.fields.insert_or_assign(k, XmpValue::make_text(val));
    for (const auto& c : node.children) v.fields.insert_or_assign(c.name, node_value(c));
    return v;
}

namespace {

bool is_container(const std::string& n) {
    return n == "rdf:Seq" || n == "rdf:Bag" || n == "rdf:Alt";
}

const Node* first_child(const Node& node, bool (*pred)(const std::string&)) {
    for (const auto& c : node.children)
        if (pred(c.name)) return &c;
    return nullptr;
}

bool is_description(const std::string& n) {
    return n == "rdf:Description";
}

}  // namespace

// The order of the tests decides the shape: a container gives an array, an rdf:Description its
// struct, other children a struct of the node itself. Text beside child elements is dropped. Items
// recurse, so an rdf:li can itself be a struct or an array.
XmpValue node_value(const Node& node) {
    if (!node.children.empty()) {
        if (const Node* cont = first_child(node, is_container)) {
            std::vector<XmpValue> items;
            for (const auto& li : cont->children)
                if (li.name == "rdf:li") items.push_back(node_value(li));
            return XmpValue::make_array(std::move(items));
        }
        if (const Node* d = first_child(node, is_description)) return node_struct(*d);
        return node_struct(node);
    }
    // One ordinary attribute is enough to make a childless element a struct; its text is then
    // ignored.
    for (const auto& [k, v] : node.attrs)
        if (!is_rdf_meta_attr(k)) return node_struct(node);
    if (const std::string* res = node.attr("rdf:resource")) return XmpValue::make_text(*res);
    return XmpValue::make_text(std::string(detail::trim(node.text)));
}

// Lists descriptions in document order without descending into one already found, so those nested
// as property values are not taken for top-level ones. The pointers refer into the tree, which
// must outlive them unchanged.
void find_descriptions(const Node& node, std::vector<const Node*>& out) {
    for (const auto& c : node.children) {
        if (c.name == "rdf:Description")
            out.push_back(&c);
        else
            find_descriptions(c, out);
    }
}

void collect_description(const Node& d, const std::string& prefix, XmpProps& props) {
    for (const auto& [k, v] : d.attrs)
        if (!is_rdf_meta_attr(k)) props[prefix + k].push_back(v);
    for (const auto& c : d.children) collect_property(c, prefix, props);
}

// Flattens a property into path keys, calling itself and collect_description for nested structs.
// For example, exif:Flash with parseType Resource and a child exif:Fired holding "True" is stored
// under "exif:Flash/exif:Fired".
void collect_property(const Node& node, const std::string& prefix, XmpProps& props) {
    std::string key = prefix + node.name;
    if (const Node* cont = first_child(node, is_container)) {
        std::vector<std::pair<std::string, bool>> items;
        for (const auto& li : cont->children) {
            if (li.name != "rdf:li") continue;
            const std::string* res = li.attr("rdf:resource");
            const std::string* lang = li.attr("xml:lang");
            items.emplace_back(res ? *res : std::string(detail::trim(li.text)), lang && *lang == "x-default");
        }
        // Moves the x-default item to the front so that the first value is the default one; the
        // sort is stable, so fr, x-default, de becomes x-default, fr, de.
        if (cont->name == "rdf:Alt")
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.second && !b.second; });
        // Creates the key even when the container has no items, so an empty list can be told from
        // an absent property.
        auto& list = props[key];
        for (auto& it : items) list.push_back(std::move(it.first));
        return;
    }
    std::string nested = key + "/";
    if (const std::string* pt = node.attr("rdf:parseType"); pt && *pt == "Resource") {
        for (const auto& c : node.children) collect_property(c, nested, props);
        return;
    }
    if (const Node* d = first_child(node, is_description)) {
        collect_description(*d, nested, props);
        return;
    }
    bool has_plain_attr = false;
    for (const auto& [k, v] : node.attrs) has_plain_attr = has_plain_attr || !is_rdf_meta_attr(k);
    std::string_view text = detail::trim(node.text);
    // Only an element with ordinary attributes and neither children nor text counts as a struct in
    // attribute form. Everything else adds exactly one value, possibly an empty string.
    if (!has_plain_attr || !node.children.empty() || !text.empty()) {
        const std::string* res = node.attr("rdf:resource");
        props[key].push_back(res ? *res : std::string(text));
        return;
    }
    for (const auto& [k, v] : node.attrs)
        if (!is_rdf_meta_attr(k)) props[nested + k].push_back(v);
}

}  // namespace vm::meta
