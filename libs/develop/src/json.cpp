/*
 * Converts DevelopSettings to and from JSON text and value trees, and applies partial patches by
 * turning the settings into a tree, merging the patch over it and reading the result back as
 * settings.
 */
#include <develop/json.hpp>
#include <develop/schema.hpp>

namespace vm::develop {

std::uint64_t DevelopSettings::hash64() const {
    // Folding the bytes as they are written gives the hash of the compact text without keeping it.
    return json::hash64(*this);
}

std::string to_compact(const DevelopSettings& s) {
    std::string out;
    out.reserve(4096);
    json::BufferSink sink(out);
    json::Writer<json::BufferSink> w(sink);
    json::write(w, s);
    return out;
}

json::Value to_json(const DevelopSettings& s) {
    return json::to_value(s);
}

json::Result<DevelopSettings> from_json(const json::Value& tree) {
    return json::from_value<DevelopSettings>(tree, json::Road::Tree);
}

json::Result<DevelopSettings> from_text(std::string_view text) {
    return json::from_text<DevelopSettings>(text);
}

json::Result<DevelopSettings> from_buffered(json::Value content) {
    return json::from_value<DevelopSettings>(std::move(content), json::Road::Buffered);
}

// Objects merge key by key at every depth; any other pairing takes the patch value whole. An array
// therefore replaces the old array, and a null is stored instead of deleting its key:
// {"a":{"b":1,"c":2}} patched with {"a":{"b":null}} gives {"a":{"b":null,"c":2}}.
void deep_merge(json::Value& target, const json::Value& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.as_object()) {
        json::Value* existing = target.find(key);
        if (existing && existing->is_object() && value.is_object())
            deep_merge(*existing, value);
        else
            target.set(key, value);
    }
}

json::Result<DevelopSettings> merged(const DevelopSettings& s, const json::Value& patch) {
    json::Value tree = to_json(s);
    deep_merge(tree, patch);
    return json::from_value<DevelopSettings>(std::move(tree), json::Road::Tree);
}

}  // namespace vm::develop
