// An optional value held apart from the record that owns it: one pointer in the record, the value on the
// heap when there is one. A photo record's rarely-set members use it, so that a library of a million
// photos does not carry the room of values almost none of them has. It reads and compares as the
// std::optional it stands for, and copies its value.
//
//   OutOfLine<EmbeddedLens> lens;          // none: 8 bytes, nothing on the heap
//   lens = probe.embedded_lens;            // from a std::optional, or a value
//   if (lens) use(*lens);                  // as an optional
//   std::optional<EmbeddedLens> o = lens;  // a copy, for callers that take an optional
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vm::catalog {

template <class T>
class OutOfLine {
  public:
    using value_type = T;

    OutOfLine() noexcept = default;
    OutOfLine(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine>)&&(
        !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)&&(!std::is_same_v<std::remove_cvref_t<U>,
                                                                                     std::nullopt_t>)
        OutOfLine(U&& v)
        : held_(std::make_unique<T>(std::forward<U>(v))) {}  // NOLINT(google-explicit-constructor)
    OutOfLine(const std::optional<T>& o)                     // NOLINT(google-explicit-constructor)
        : held_(o ? std::make_unique<T>(*o) : nullptr) {}
    OutOfLine(std::optional<T>&& o)  // NOLINT(google-explicit-constructor)
        : held_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
    OutOfLine(const OutOfLine& o) : held_(o.held_ ? std::make_unique<T>(*o.held_) : nullptr) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& o) {
        if (this != &o) held_ = o.held_ ? std::make_unique<T>(*o.held_) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;
    ~OutOfLine() = default;

    OutOfLine& operator=(std::nullopt_t) noexcept {
        held_.reset();
        return *this;
    }
    OutOfLine& operator=(const std::optional<T>& o) {
        held_ = o ? std::make_unique<T>(*o) : nullptr;
        return *this;
    }
    OutOfLine& operator=(std::optional<T>&& o) {
        held_ = o ? std::make_unique<T>(std::move(*o)) : nullptr;
        return *this;
    }
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine>)&&(
        !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)&&(!std::is_same_v<std::remove_cvref_t<U>,
                                                                                     std::nullopt_t>)
        OutOfLine&
        operator=(U&& v) {
        if (held_)
            *held_ = std::forward<U>(v);
        else
            held_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }

    // The optional this stands for, copied.
    operator std::optional<T>() const {  // NOLINT(google-explicit-constructor)
        return held_ ? std::optional<T>(*held_) : std::nullopt;
    }

    bool has_value() const noexcept { return held_ != nullptr; }
    explicit operator bool() const noexcept { return held_ != nullptr; }
    const T& operator*() const noexcept { return *held_; }
    T& operator*() noexcept { return *held_; }
    const T* operator->() const noexcept { return held_.get(); }
    T* operator->() noexcept { return held_.get(); }
    const T& value() const {
        if (!held_) throw std::bad_optional_access();
        return *held_;
    }
    template <class U>
    T value_or(U&& fallback) const {
        return held_ ? *held_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class... Args>
    T& emplace(Args&&... args) {
        held_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *held_;
    }
    void reset() noexcept { held_.reset(); }

    friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }
    friend bool operator==(const OutOfLine& a, std::nullopt_t) noexcept { return !a; }
    friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || *a == *b;
    }

    template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine>) &&
        (!std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)&&(
            !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)&&requires(const T& t, const U& u) {
        static_cast<bool>(t == u);
    }
    friend bool operator==(const OutOfLine& a, const U& v) { return a && *a == v; }

    // Exchanges the value with an optional's, as a change operation takes a record's value for its inverse.
    friend void swap(OutOfLine& a, std::optional<T>& b) {
        std::optional<T> had = a.held_ ? std::optional<T>(std::move(*a.held_)) : std::nullopt;
        a = std::move(b);
        b = std::move(had);
    }
    friend void swap(std::optional<T>& a, OutOfLine& b) { swap(b, a); }
    friend void swap(OutOfLine& a, OutOfLine& b) noexcept { a.held_.swap(b.held_); }

  private:
    std::unique_ptr<T> held_;
};

// True for a member held out of line: the code that walks a record's members takes it as an optional.
template <class T>
struct is_out_of_line : std::false_type {};
template <class T>
struct is_out_of_line<OutOfLine<T>> : std::true_type {};

}  // namespace vm::catalog
