// The search for what cannot be stored follows the records' JSON schemas, so every field that is
// written is also checked, and the path names fields by their JSON keys.
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cmath>
#include <develop/schema.hpp>
#include <develop/settings.hpp>

namespace vm::develop {
namespace {

using json::detail::is_optional;
using json::detail::is_pair;
using json::detail::is_vector;
template <class T>
using is_array = json::detail::is_std_array<T>;

// What the walk looks for: only non-finite floats, or also texts that are not valid UTF-8.
struct Search {
    bool texts = false;
    std::optional<std::string> found;  // the path of the first offending field
    bool found_text = false;           // the offending field is a text
};

// Returns false (and fills `search`) at the first offending field under `v`.
template <class T>
bool check(const T& v, const std::string& path, Search& search) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (std::isfinite(v)) return true;
        search.found = path;
        return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!search.texts || base::is_utf8(v)) return true;
        search.found = path;
        search.found_text = true;
        return false;
    } else if constexpr (std::is_same_v<T, geom::Homography>) {
        return check(v.h, path, search);
    } else if constexpr (std::is_same_v<T, MaskShape>) {
        return std::visit([&](const auto& k) { return check(k, path, search); }, v);
    } else if constexpr (is_optional<T>::value) {
        return !v || check(*v, path, search);
    } else if constexpr (is_vector<T>::value || is_array<T>::value) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!check(v[i], fmt::format("{}[{}]", path, i), search)) return false;
        }
        return true;
    } else if constexpr (is_pair<T>::value) {
        return check(v.first, path + "[0]", search) && check(v.second, path + "[1]", search);
    } else if constexpr (json::HasJsonSchema<T>) {
        bool ok = true;
        json::detail::for_each_field<T>([&](const auto& f) {
            if (ok)
                ok = check(v.*(f.member), path.empty() ? std::string(f.key) : path + "." + std::string(f.key),
                           search);
        });
        return ok;
    } else {
        // Flags, integers, enumerations and the kinds without fields hold neither floats nor texts.
        static_assert(!std::is_floating_point_v<T>, "a float type the search does not know");
        static_assert(!std::is_convertible_v<T, std::string_view>, "a text type the search does not know");
        return true;
    }
}

}  // namespace

std::optional<std::string> find_non_finite(const DevelopSettings& s) {
    Search search;
    check(s, std::string(), search);
    return search.found;
}

std::optional<std::string> find_unstorable(const DevelopSettings& s) {
    Search search;
    search.texts = true;
    if (check(s, std::string(), search)) return std::nullopt;
    return *search.found + (search.found_text ? " is not valid UTF-8" : " is not a finite number");
}

}  // namespace vm::develop
