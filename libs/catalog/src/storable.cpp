// The check that a record can be stored. It follows the records' JSON schemas, so every field that
// is written is also checked; the path names fields by their JSON keys ("meta.regions.kind"), and
// develop settings name their own fields ("develop.masks[0].name").
#include <base/utf8.hpp>
#include <catalog/json.hpp>
#include <cmath>
#include <develop/settings.hpp>

#include "schema.hpp"
#include "settings_memo.hpp"

namespace vm::catalog {
namespace {

template <class T>
struct is_list : std::false_type {};
template <class T>
struct is_list<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct is_list<std::array<T, N>> : std::true_type {};
using json::detail::is_optional;
using json::detail::is_pair;

// Where a value sits: its key and the place of the record around it. The dotted text is made only
// for a problem, not for every field checked.
struct Where {
    const Where* up = nullptr;
    std::string_view key;  // empty at the top

    std::string text() const {
        std::string out = up ? up->text() : std::string();
        if (!out.empty() && !key.empty()) out += '.';
        out += key;
        return out;
    }
};

// Non-finite numbers and texts that are not UTF-8 cannot be stored: they do not read back as they
// were. Keeps the first problem found.
struct Checker {
    std::optional<std::string> problem;

    void text(const Where& where, std::string_view s) {
        if (!base::is_utf8(s)) problem = where.text() + " is not valid UTF-8";
    }

    // The value of a rule: its keys and texts.
    void value(const Where& where, const json::Value& v) {
        if (v.is_string()) {
            text(where, v.as_string());
        } else if (v.is_array()) {
            for (const json::Value& e : v.as_array())
                if (!problem) value(where, e);
        } else if (v.is_object()) {
            for (const auto& [k, e] : v.as_object()) {
                if (!problem) text(where, k);
                if (!problem) value(where, e);
            }
        }
    }

    template <class T>
    void check(const Where& where, const T& v) {
        if (problem) return;
        if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
            if (!std::isfinite(v)) problem = where.text() + " is not a finite number";
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SparseText>) {
            text(where, v);
        } else if constexpr (std::is_same_v<T, SettingsHandle>) {
            if (!v) return;
            detail::SettingsMemo* memo = detail::SettingsMemo::in_use();
            if (memo && memo->passed(v.get())) return;
            if (auto bad = develop::find_unstorable(*v))
                problem = where.text() + "." + *bad;
            else if (memo)
                memo->note_passed(v.get());
        } else if constexpr (std::is_same_v<T, Source>) {
            std::visit([&](const auto& alt) { check(where, alt); }, v.value);
        } else if constexpr (std::is_same_v<T, RegionKind>) {
            text(where, v.other);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const SmartFilter>>) {
            if (v) check(where, *v);
        } else if constexpr (std::is_same_v<T, Rule>) {
            if (const Rule::Group* g = v.as_group()) {
                check(where, g->group);
            } else {
                text(where, v.as_field()->field);
                text(where, v.as_field()->op);
                value(where, v.as_field()->value);
            }
        } else if constexpr (is_optional<T>::value || is_out_of_line<T>::value) {
            if (v) check(where, *v);
        } else if constexpr (is_list<T>::value) {
            for (const auto& e : v) check(where, e);
        } else if constexpr (is_pair<T>::value) {
            check(where, v.first);
            check(where, v.second);
        } else if constexpr (json::HasJsonSchema<T>) {
            json::detail::for_each_field<T>([&](const auto& f) {
                const Where field{&where, f.key};
                check(field, v.*(f.member));
            });
        } else {
            // Identifiers, flags, integers and enumerations hold neither floats nor texts.
            static_assert(!std::is_floating_point_v<T>, "a float type the check does not know");
            static_assert(!std::is_convertible_v<T, std::string_view>, "a text type the check does not know");
            static_assert(
                !requires { v.has_value(); }, "an optional type the check does not know");
        }
    }
};

template <class T>
std::optional<std::string> unstorable(const T& record, std::string_view top) {
    Checker c;
    c.check(Where{nullptr, top}, record);
    return c.problem;
}

}  // namespace

std::optional<std::string> find_unstorable(const Meta& m) {
    return unstorable(m, "meta");
}

std::optional<std::string> find_unstorable(const Photo& p) {
    return unstorable(p, "");
}

std::optional<std::string> find_unstorable(const Album& a) {
    return unstorable(a, "");
}

}  // namespace vm::catalog
