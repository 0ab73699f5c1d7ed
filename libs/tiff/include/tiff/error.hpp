// Errors of the TIFF container: one error type for reading, layout and writing.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace vm::tiff {

// The error of every TIFF operation; message() is the text callers show or wrap.
class TiffError {
public:
  enum class Kind : std::uint8_t { NotTiff, Truncated, Invalid, Limit, MissingTag };

  static TiffError not_tiff() { return TiffError(Kind::NotTiff, 0, {}); }
  static TiffError truncated(std::uint64_t offset) { return TiffError(Kind::Truncated, offset, {}); }
  static TiffError invalid(std::string what) { return TiffError(Kind::Invalid, 0, std::move(what)); }
  static TiffError limit(std::string what) { return TiffError(Kind::Limit, 0, std::move(what)); }
  static TiffError missing_tag(std::uint16_t tag) { return TiffError(Kind::MissingTag, tag, {}); }

  Kind kind() const noexcept { return kind_; }
  // Truncated: the offset; MissingTag: the tag number; 0 otherwise.
  std::uint64_t number() const noexcept { return number_; }
  std::uint64_t offset() const noexcept { return number_; }
  std::uint16_t tag() const noexcept { return static_cast<std::uint16_t>(number_); }
  // Invalid and Limit: the inner text; empty otherwise.
  const std::string& detail() const noexcept { return detail_; }

  // "not a TIFF stream (bad header)", "data truncated at offset {}", "invalid TIFF structure: {}",
  // "resource limit exceeded: {}", "missing required tag {}".
  std::string message() const;

  friend bool operator==(const TiffError&, const TiffError&) = default;

private:
  TiffError(Kind k, std::uint64_t n, std::string d) : kind_(k), number_(n), detail_(std::move(d)) {}
  Kind kind_;
  std::uint64_t number_;
  std::string detail_;
};

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, TiffError>;
inline std::unexpected<TiffError> fail(TiffError e) { return std::unexpected<TiffError>(std::move(e)); }

#else

// Compilers whose standard library lacks std::expected (clang 14 with libstdc++ 12, used for the
// fuzzers) get this small stand-in with the same spelling for the operations this library uses.
struct Failure {
  TiffError error;
};
inline Failure fail(TiffError e) { return Failure{std::move(e)}; }

template <class T>
class Result {
public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, T>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Failure>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const TiffError& error() const& { return std::get<1>(v_); }
  TiffError&& error() && { return std::get<1>(std::move(v_)); }

private:
  std::variant<T, TiffError> v_;
};

#endif

}  // namespace vm::tiff
