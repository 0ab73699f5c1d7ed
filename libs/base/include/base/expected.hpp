#pragma once
// The project's result type: vm::expected<T, E> and vm::unexpected<E>.
//
// This is std::expected wherever the standard library offers it (g++ 12 with C++23), marked
// [[nodiscard]]. clang 14 cannot use libstdc++'s <expected>, so for that compiler (the fuzzing
// builds) a [[nodiscard]] stand-in with the same interface subset is used: construction from a
// value or from unexpected, has_value, operator bool, *, ->, value, value_or, error, and equality.
// VM_BASE_OWN_EXPECTED forces the stand-in (its tests build it with g++ too).
//
// A discarded result warns with both. Where dropping one is deliberate, write `(void)` and say why.

#include <version>

#if defined(__cpp_lib_expected) && !defined(VM_BASE_OWN_EXPECTED)
#include <expected>
#include <type_traits>
#include <utility>
namespace vm::base {

using std::unexpected;

template <class T, class E>
class expected;

namespace detail {
template <class U>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<expected<T, E>> = true;
template <class T, class E>
inline constexpr bool is_result<std::expected<T, E>> = true;
template <class G>
inline constexpr bool is_result<std::unexpected<G>> = true;
}  // namespace detail

// std::expected with [[nodiscard]]: a result dropped on the floor is an error nobody looked at, so
// discarding one warns. libstdc++ 12 does not mark std::expected itself. Everything else is the
// standard type's: its constructors and assignments, and conversions to and from it.
template <class T, class E>
class [[nodiscard]] expected : public std::expected<T, E> {
    using base = std::expected<T, E>;

  public:
    using base::base;
    using base::operator=;
    constexpr expected() = default;
    constexpr expected(const base& b) : base(b) {}
    constexpr expected(base&& b) : base(std::move(b)) {}

    // Equality with another result, a value or an unexpected, as the standard defines it. Declared
    // here on the exact type: the standard's overloads reached through the base class are all
    // equally good for a derived operand, so a comparison would be ambiguous.
    template <class T2, class E2>
    friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a.has_value()) return a.error() == b.error();
        if constexpr (std::is_void_v<T>) {
            return true;
        } else {
            return *a == *b;
        }
    }
    template <class U>
    requires(!std::is_void_v<T> && !detail::is_result<U>) friend constexpr bool operator==(const expected& a,
                                                                                           const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const std::unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }
};

}  // namespace vm::base
#else
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace vm::base {

template <class E>
class unexpected {
  public:
    template <class Err = E>
    requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected> &&
             std::is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
        : error_(std::forward<Err>(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }
    template <class E2>
    friend constexpr bool operator==(const unexpected& a, const unexpected<E2>& b) {
        return a.error() == b.error();
    }

  private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

namespace detail {
[[noreturn]] inline void bad_expected_access() {
    throw std::logic_error("bad expected access");
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] expected {
  public:
    using value_type = T;
    using error_type = E;

    constexpr expected() : v_(std::in_place_index<0>) {}
    template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>> &&
             std::is_constructible_v<T, U>) constexpr expected(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
    template <class... A>
    constexpr explicit expected(std::in_place_t, A&&... a)
        : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

    constexpr T& value() & { return has_value() ? **this : (detail::bad_expected_access(), **this); }
    constexpr const T& value() const& {
        return has_value() ? **this : (detail::bad_expected_access(), **this);
    }
    constexpr T&& value() && {
        if (!has_value()) detail::bad_expected_access();
        return std::move(**this);
    }
    template <class U>
    constexpr T value_or(U&& d) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(d));
    }
    template <class U>
    constexpr T value_or(U&& d) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
    }

    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    template <class... A>
    constexpr T& emplace(A&&... a) {
        return v_.template emplace<0>(std::forward<A>(a)...);
    }

    template <class T2, class E2>
    friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() ? *a == *b : a.error() == b.error();
    }
    template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected>) friend constexpr bool operator==(
        const expected& a, const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    constexpr expected() noexcept : v_(std::in_place_index<0>) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void operator*() const noexcept {}
    constexpr void value() const {
        if (!has_value()) detail::bad_expected_access();
    }
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }
    constexpr void emplace() noexcept { v_.template emplace<0>(); }

    template <class E2>
    friend constexpr bool operator==(const expected& a, const expected<void, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() || a.error() == b.error();
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

  private:
    std::variant<std::monostate, E> v_;
};

}  // namespace vm::base
#endif

namespace vm {
using base::expected;
using base::unexpected;
}  // namespace vm
