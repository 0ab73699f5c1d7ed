#pragma once
// XML's references in text: the five predefined entities and numeric character references, as the
// XMP, GPX and property-list readers resolve them.

#include <optional>
#include <string>
#include <string_view>

namespace vm::base {

// The character that the reference `&name;` stands for, `name` being what lies between '&' and ';':
// "lt", "gt", "amp", "quot" and "apos", or '#' and decimal digits, or "#x" / "#X" and hexadecimal
// digits, a '+' being allowed before the digits. None for any other name, for no digits, a digit
// outside the base, a value above U+10FFFF (however many digits it is written with) or a surrogate.
std::optional<char32_t> xml_reference(std::string_view name);

// The text with each `&name;` that xml_reference resolves replaced by its character in UTF-8, in one
// pass (what a replacement yields is not read again). A reference it does not resolve, a '&' without a
// ';' after it and the text around them are kept as written.
std::string resolve_xml_references(std::string_view text);

}  // namespace vm::base
