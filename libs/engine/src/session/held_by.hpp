#pragma once
// What the narrow views of the session hand out: over a session that may be changed, its fields; over a
// const session, the same fields read-only.

#include <type_traits>

namespace vm::engine {

class Session;

// `T` as a view over the session `S` holds it: const when `S` is.
template <class S, class T>
using HeldBy = std::conditional_t<std::is_const_v<S>, const T, T>;

// Whether `S` is the session, const or not: the one type a view is made over.
template <class S>
inline constexpr bool kIsSession = std::is_same_v<std::remove_const_t<S>, Session>;

}  // namespace vm::engine
