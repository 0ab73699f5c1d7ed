// Compile-cost probe (not part of the build; see measure.sh): the standard headers that the JSON
// layer's headers use, and nothing else.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

std::string probe_std(const std::vector<std::string>& v) {
    return v.empty() ? std::string() : v.front();
}
