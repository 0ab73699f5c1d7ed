// Element readers of array-form records.
#include <catalog/elements.hpp>

#include "schema.hpp"

namespace vm::catalog {
namespace {

// Each call takes one element, so callers must read in the array's field order. The result has
// three cases: an error, an empty optional at the array's end, or a value.
template <class T>
Element<T> next(json::Lexer& lx) {
    auto more = lx.next_element();
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return std::optional<T>();
    T value{};
    if (auto st = json::read(lx, value); !st) return json::fail(std::move(st).error());
    // The outer optional is set explicitly. For a T that is itself optional, an empty value
    // therefore stays distinct from the array's end.
    return std::optional<T>(std::move(value));
}

}  // namespace

Element<std::optional<AlbumId>> read_element_album(json::Lexer& lx) {
    return next<std::optional<AlbumId>>(lx);
}
Element<std::optional<MediaKind>> read_element_media_kind(json::Lexer& lx) {
    return next<std::optional<MediaKind>>(lx);
}
Element<std::optional<std::string>> read_element_text(json::Lexer& lx) {
    return next<std::optional<std::string>>(lx);
}
Element<std::optional<bool>> read_element_bool(json::Lexer& lx) {
    return next<std::optional<bool>>(lx);
}
Element<std::optional<std::uint32_t>> read_element_u32(json::Lexer& lx) {
    return next<std::optional<std::uint32_t>>(lx);
}
// The list types have no inner optional: an empty list is still a value, and an empty result means
// the array ended.
Element<std::vector<std::string>> read_element_texts(json::Lexer& lx) {
    return next<std::vector<std::string>>(lx);
}
Element<std::vector<ColorLabel>> read_element_labels(json::Lexer& lx) {
    return next<std::vector<ColorLabel>>(lx);
}

}  // namespace vm::catalog
