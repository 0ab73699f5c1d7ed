// Pull lexer and record readers over arbitrary bytes: no crash, no hang, no read past the input.

#include <cstddef>
#include <cstdint>
#include <json/lexer.hpp>
#include <json/schema.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fz {
// Sends each input down four independent paths: skipping one whole value, a recursive token walk,
// typed reads into Rec and a vector of Rec, and a buffered parse whose tree is then converted to
// Rec. The enum and records exist to give the typed reads a schema to work against. Results are
// discarded, so a run fails through a crash, a hang or a sanitizer report, not through a
// comparison.
enum class Mode : std::uint8_t { A, B, C };
constexpr auto json_enum(std::type_identity<Mode>) {
    return vm::json::enum_names<Mode>({"a", "b", "c"});
}
struct Point {
    double x = 0, y = 0;
};
constexpr auto json_schema(std::type_identity<Point>) {
    using namespace vm::json;
    return record<Point>("Point", field<&Point::x>("x").required(), field<&Point::y>("y").required());
}
// Mixes field kinds so one record reaches many readers: integer, float, enum, nested records,
// optional pair, fixed-size array and string. Unlike in Point, no field here is marked required.
struct Rec {
    std::uint32_t n = 0;
    float f = 0;
    Mode mode = Mode::A;
    std::vector<Point> pts;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
    std::array<double, 3> rgb{};
    std::string s;
};
constexpr auto json_schema(std::type_identity<Rec>) {
    using namespace vm::json;
    return record<Rec>("Rec", field<&Rec::n>("n"), field<&Rec::f>("f"), field<&Rec::mode>("mode"),
                       field<&Rec::pts>("pts"), field<&Rec::pair>("pair"), field<&Rec::rgb>("rgb"),
                       field<&Rec::s>("s"));
}
}  // namespace fz

// Walks every token of the document with the pull interface.
static void walk(vm::json::Lexer& lex, int budget) {
    using namespace vm::json;
    // Each nesting level passes on one less, so a walk started at 200 recurses at most 200 levels
    // deep; the value found there is skipped whole instead of entered, which bounds this
    // function's stack use.
    if (budget <= 0) {
        (void)lex.skip_value();
        return;
    }
    switch (lex.peek()) {
        case Peek::Null:
            (void)lex.read_null();
            return;
        case Peek::True:
        case Peek::False:
            (void)lex.read_bool();
            return;
        case Peek::Number: {
            auto n = lex.read_number();
            if (n) {
                (void)number_to_f64(n->text);
                (void)number_to_f32(n->text);
            }
            return;
        }
        case Peek::String:
            (void)lex.read_string();
            return;
        case Peek::Array: {
            if (!lex.enter_array()) return;
            for (;;) {
                auto more = lex.next_element();
                // An error and a normal end of the array both stop the loop.
                if (!more || !*more) return;
                const auto before = lex.offset();
                walk(lex, budget - 1);
                if (lex.offset() == before) return;  // the element failed without moving on
            }
        }
        case Peek::Object: {
            if (!lex.enter_object()) return;
            std::string_view key;
            for (;;) {
                auto more = lex.next_member(key);
                if (!more || !*more) return;
                // Taken after the key is read, so progress on the key alone does not count as
                // progress on the value.
                const auto before = lex.offset();
                walk(lex, budget - 1);
                if (lex.offset() == before) return;
            }
        }
        default:
            (void)lex.invalid_type("anything");
            return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        vm::json::Lexer lex(text);
        (void)lex.skip_value();
    }
    {
        // A fresh lexer is needed because the skip above has already advanced the first one.
        vm::json::Lexer lex(text);
        walk(lex, 200);
    }
    (void)vm::json::from_text<fz::Rec>(text);
    (void)vm::json::from_text<std::vector<fz::Rec>>(text);
    if (auto v = vm::json::parse(text, vm::json::ParseMode::Buffered)) {
        (void)vm::json::from_value<fz::Rec>(std::move(*v), vm::json::Road::Buffered);
    }
    return 0;
}
