// Compile-cost probe (not part of the build; see measure.sh): one 20-field record through every
// entry point of the JSON layer.
#include <json/schema.hpp>

namespace probe {

enum class Mode : std::uint8_t { A, B, C };
// The type_identity argument makes probe an associated namespace, so an unqualified call from
// vm::json can find this function. The words stand in declaration order: A is "a", B is "b", C is
// "c".
constexpr auto json_enum(std::type_identity<Mode>) {
    return vm::json::enum_names<Mode>({"a", "b", "c"});
}

struct Rec {
    double f0 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0;
    float g0 = 0, g1 = 0;
    std::int32_t i0 = 0;
    std::uint64_t u0 = 0;
    bool b0 = false, b1 = false;
    std::string s0, s1;
    Mode m0 = Mode::A;
    std::optional<double> o0;
    std::vector<double> v0;
    std::vector<std::string> v1;
    std::array<double, 3> a0{};
    std::optional<std::string> o1;
};

// Found through its argument in the same way as json_enum. Only o0 has omit_if_none; o1 keeps the
// default treatment, so both settings of an optional member are compiled.
constexpr auto json_schema(std::type_identity<Rec>) {
    using namespace vm::json;
    return record<Rec>("Rec", field<&Rec::f0>("f0"), field<&Rec::f1>("f1"), field<&Rec::f2>("f2"),
                       field<&Rec::f3>("f3"), field<&Rec::f4>("f4"), field<&Rec::f5>("f5"),
                       field<&Rec::g0>("g0"), field<&Rec::g1>("g1"), field<&Rec::i0>("i0"),
                       field<&Rec::u0>("u0"), field<&Rec::b0>("b0"), field<&Rec::b1>("b1"),
                       field<&Rec::s0>("s0"), field<&Rec::s1>("s1"), field<&Rec::m0>("m0"),
                       field<&Rec::o0>("o0").omit_if_none(), field<&Rec::v0>("v0"), field<&Rec::v1>("v1"),
                       field<&Rec::a0>("a0"), field<&Rec::o1>("o1"));
}

}  // namespace probe

// This and the functions below are neither inline nor templates, so compiling the file
// instantiates the code behind each call even though nothing here calls them.
std::string probe_compact(const probe::Rec& r) {
    return vm::json::to_compact(r);
}
vm::json::Result<probe::Rec> probe_text(std::string_view t) {
    return vm::json::from_text<probe::Rec>(t);
}
vm::json::Value probe_value(const probe::Rec& r) {
    return vm::json::to_value(r);
}
// Takes the tree by value and moves it on, as reading may move content out of it.
vm::json::Result<probe::Rec> probe_from_value(vm::json::Value v) {
    return vm::json::from_value<probe::Rec>(std::move(v));
}
bool probe_equal(const probe::Rec& a, const probe::Rec& b) {
    return vm::json::equal(a, b);
}
std::uint64_t probe_hash(const probe::Rec& r) {
    return vm::json::hash64(r);
}
