// Element readers for records read by hand from a JSON array of their fields in declared order (JSON
// text). The caller enters the array; each reader then takes the next element: none when the array
// has closed (what a missing field means is the caller's to decide), the element, or the reader's
// error. For the optional kinds null gives the absent value.
//
//   if (auto st = lx.enter_array(); !st) return st;
//   auto album = read_element_album(lx);      // Result<optional<optional<AlbumId>>>
//   if (!album) return fail(album.error());
//   if (!*album) ...                           // the array ended here
#pragma once

#include <catalog/ids.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vm::catalog {

// The next element of an array: none when the array closed, else its value.
template <class T>
using Element = json::Result<std::optional<T>>;

Element<std::optional<AlbumId>> read_element_album(json::Lexer& lx);
Element<std::optional<MediaKind>> read_element_media_kind(json::Lexer& lx);
Element<std::optional<std::string>> read_element_text(json::Lexer& lx);
Element<std::optional<bool>> read_element_bool(json::Lexer& lx);
Element<std::optional<std::uint32_t>> read_element_u32(json::Lexer& lx);
Element<std::vector<std::string>> read_element_texts(json::Lexer& lx);
Element<std::vector<ColorLabel>> read_element_labels(json::Lexer& lx);

}  // namespace vm::catalog
