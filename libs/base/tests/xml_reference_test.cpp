#include <gtest/gtest.h>

#include <base/xml_reference.hpp>
#include <optional>
#include <string>

namespace {

using vm::base::resolve_xml_references;
using vm::base::xml_reference;

TEST(XmlReference, NameTable) {
    struct Case {
        const char* name;
        std::optional<char32_t> out;
    };
    const Case cases[] = {
        // the predefined entities, and names that are not among them
        {"lt", U'<'},
        {"gt", U'>'},
        {"amp", U'&'},
        {"quot", U'"'},
        {"apos", U'\''},
        {"", std::nullopt},
        {"nbsp", std::nullopt},
        {"AMP", std::nullopt},
        {"x41", std::nullopt},
        // decimal and hexadecimal
        {"#65", U'A'},
        {"#0065", U'A'},
        {"#x41", U'A'},
        {"#X41", U'A'},
        {"#x263a", U'\u263A'},
        {"#x263A", U'\u263A'},
        {"#+65", U'A'},
        {"#x+41", U'A'},
        // the top of the range, by either base
        {"#x10FFFF", U'\U0010FFFF'},
        {"#1114111", U'\U0010FFFF'},
        {"#x110000", std::nullopt},
        {"#1114112", std::nullopt},
        // digits that would overflow a 64-bit value, and leading zeros that do not
        {"#99999999999999999999999999", std::nullopt},
        {"#xFFFFFFFFFFFFFFFFFFFF0041", std::nullopt},
        {"#x00000000000000000000000041", U'A'},
        // surrogates and their neighbours
        {"#xD7FF", U'\uD7FF'},
        {"#xD800", std::nullopt},
        {"#55296", std::nullopt},
        {"#xDFFF", std::nullopt},
        {"#xE000", U'\uE000'},
        // no digits, or a character outside the base
        {"#", std::nullopt},
        {"#x", std::nullopt},
        {"#X", std::nullopt},
        {"#+", std::nullopt},
        {"#x+", std::nullopt},
        {"#++65", std::nullopt},
        {"#-65", std::nullopt},
        {"#12a", std::nullopt},
        {"#xG1", std::nullopt},
        {"#65 ", std::nullopt},
        {" #65", std::nullopt},
        {"#x41;", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_reference(c.name), c.out) << c.name;
}

TEST(XmlReference, ResolveTextTable) {
    struct Case {
        const char* text;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a &lt; b &gt; c", "a < b > c"},
        {"&#x263A;&#65;",
         "\u263A"
         "A"},
        // a replacement is not read again
        {"a &amp;lt; b", "a &lt; b"},
        // references that do not resolve are kept as written, and so is a '&' with no ';' after it
        {"&bogus; &#xD800; &#x110000; &;", "&bogus; &#xD800; &#x110000; &;"},
        {"tail &", "tail &"},
        {"tail &amp", "tail &amp"},
        {"&#65 no semicolon", "&#65 no semicolon"},
        // a '&' whose ';' belongs to a later reference does not hide that reference
        {"&#65 &#66;", "&#65 B"},
        {"&& &amp;", "&& &"},
        {"x&#x10FFFF;y", "x\U0010FFFFy"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_xml_references(c.text), c.out) << c.text;
}

}  // namespace
