#pragma once
// What the narrow views of the session are made over: the session, const or not. Over a const session a
// view only reads; what it still hands out is const then.

#include <type_traits>

namespace vm::engine {

class Session;

// `T`, const when the session `S` is.
template <class S, class T>
using ConstAs = std::conditional_t<std::is_const_v<S>, const T, T>;

// Whether `S` is the session, const or not: the one type a view is made over.
template <class S>
inline constexpr bool kIsSession = std::is_same_v<std::remove_const_t<S>, Session>;

}  // namespace vm::engine
