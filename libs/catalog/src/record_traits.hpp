// Type tests the catalog's schema walkers share (the debug texts and the storable check).
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vm::catalog::traits {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

}  // namespace vm::catalog::traits
