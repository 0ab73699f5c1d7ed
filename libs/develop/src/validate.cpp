// The search for non-finite floats follows the records' JSON schemas, so every field that is
// written is also checked, and the path names fields by their JSON keys.
#include <fmt/format.h>

#include <cmath>
#include <develop/schema.hpp>
#include <develop/settings.hpp>

namespace vm::develop {
namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Returns false (and fills `found`) at the first non-finite float under `v`.
template <class T>
bool check(const T& v, const std::string& path, std::optional<std::string>& found) {
    if constexpr (std::is_same_v<T, double>) {
        if (std::isfinite(v)) return true;
        found = path;
        return false;
    } else if constexpr (std::is_same_v<T, geom::Homography>) {
        return check(v.h, path, found);
    } else if constexpr (std::is_same_v<T, MaskShape>) {
        return std::visit([&](const auto& k) { return check(k, path, found); }, v);
    } else if constexpr (is_optional<T>::value) {
        return !v || check(*v, path, found);
    } else if constexpr (is_vector<T>::value || is_array<T>::value) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!check(v[i], fmt::format("{}[{}]", path, i), found)) return false;
        }
        return true;
    } else if constexpr (is_pair<T>::value) {
        return check(v.first, path + "[0]", found) && check(v.second, path + "[1]", found);
    } else if constexpr (json::HasJsonSchema<T>) {
        bool ok = true;
        json::detail::for_each_field<T>([&](const auto& f) {
            if (ok)
                ok = check(v.*(f.member), path.empty() ? std::string(f.key) : path + "." + std::string(f.key),
                           found);
        });
        return ok;
    } else {
        // Texts, flags, integers, enumerations and the kinds without fields hold no float.
        static_assert(!std::is_floating_point_v<T>, "a float type the search does not know");
        return true;
    }
}

}  // namespace

std::optional<std::string> find_non_finite(const DevelopSettings& s) {
    std::optional<std::string> found;
    check(s, std::string(), found);
    return found;
}

}  // namespace vm::develop
