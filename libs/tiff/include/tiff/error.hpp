// Errors of the TIFF container: one error type for reading, layout and writing.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

template <class T>
using Result = vm::base::expected<T, TiffError>;
inline vm::base::unexpected<TiffError> fail(TiffError e) {
    return vm::base::unexpected<TiffError>(std::move(e));
}

}  // namespace vm::tiff
