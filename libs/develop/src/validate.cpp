// The search for what cannot be stored follows the records' JSON schemas, so every field that is
// written is also checked, and the path names fields by their JSON keys.
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cmath>
#include <develop/schema.hpp>
#include <develop/settings.hpp>
#include <string>
#include <vector>

namespace vm::develop {
namespace {

using json::detail::is_optional;
using json::detail::is_pair;
using json::detail::is_vector;
template <class T>
using is_array = json::detail::is_std_array<T>;

// What the walk looks for: only non-finite floats, or also texts that are not valid UTF-8. The path of
// the offending field is gathered only once one is found, as the walk returns from it: the parts
// arrive innermost first.
struct Search {
    bool texts = false;
    bool found = false;
    bool found_text = false;         // the offending field is a text
    std::vector<std::string> parts;  // ".key" or "[i]", innermost first

    std::string path() const {
        std::string out;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it;
        if (!out.empty() && out.front() == '.') out.erase(0, 1);
        return out;
    }
};

// Returns false (and fills `search`) at the first offending field under `v`.
template <class T>
bool check(const T& v, Search& search) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (std::isfinite(v)) return true;
        search.found = true;
        return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!search.texts || base::is_utf8(v)) return true;
        search.found = true;
        search.found_text = true;
        return false;
    } else if constexpr (std::is_same_v<T, geom::Homography>) {
        return check(v.h, search);
    } else if constexpr (std::is_same_v<T, MaskShape>) {
        return std::visit([&](const auto& k) { return check(k, search); }, v);
    } else if constexpr (is_optional<T>::value) {
        return !v || check(*v, search);
    } else if constexpr (is_vector<T>::value || is_array<T>::value || std::is_same_v<T, StrokeList>) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!check(v[i], search)) {
                search.parts.push_back(fmt::format("[{}]", i));
                return false;
            }
        }
        return true;
    } else if constexpr (is_pair<T>::value) {
        if (!check(v.first, search)) {
            search.parts.emplace_back("[0]");
            return false;
        }
        if (!check(v.second, search)) {
            search.parts.emplace_back("[1]");
            return false;
        }
        return true;
    } else if constexpr (json::HasJsonSchema<T>) {
        bool ok = true;
        json::detail::for_each_field<T>([&](const auto& f) {
            if (ok && !check(v.*(f.member), search)) {
                ok = false;
                search.parts.push_back("." + std::string(f.key));
            }
        });
        return ok;
    } else {
        // Flags, integers, enumerations and the kinds without fields hold neither floats nor texts.
        static_assert(!std::is_floating_point_v<T>, "a float type the search does not know");
        static_assert(!std::is_convertible_v<T, std::string_view>, "a text type the search does not know");
        static_assert(!std::is_class_v<T>, "a record or container the search does not know");
        return true;
    }
}

}  // namespace

std::optional<std::string> find_non_finite(const DevelopSettings& s) {
    Search search;
    if (check(s, search)) return std::nullopt;
    return search.path();
}

std::optional<std::string> find_unstorable(const DevelopSettings& s) {
    Search search;
    search.texts = true;
    if (check(s, search)) return std::nullopt;
    return search.path() + (search.found_text ? " is not valid UTF-8" : " is not a finite number");
}

}  // namespace vm::develop
