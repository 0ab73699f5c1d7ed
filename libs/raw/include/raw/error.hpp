// The error of every operation of the raw component.
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <tiff/error.hpp>
#include <utility>

namespace vm::raw {

class RawError {
  public:
    enum class Kind : std::uint8_t { NotRaw, Unsupported, Corrupt, Limit, Tiff, Cut };

    static RawError not_raw() { return RawError(Kind::NotRaw, {}); }
    // A well-formed file using something the decoders do not handle.
    static RawError unsupported(std::string what) { return RawError(Kind::Unsupported, std::move(what)); }
    // Data that contradicts itself or is cut short.
    static RawError corrupt(std::string what) { return RawError(Kind::Corrupt, std::move(what)); }
    // A size above a decoder's limits; `what` is a fixed phrase such as "image too large".
    static RawError limit(std::string what) { return RawError(Kind::Limit, std::move(what)); }
    // A failure of the TIFF container reader, carried unchanged.
    static RawError tiff(const tiff::TiffError& e) { return RawError(Kind::Tiff, e.message()); }
    // A file that ends before its picture data, refused where zeros must not stand for the missing rows;
    // `what` is the whole sentence ("the file ends before its picture data: {n} of {m} rows").
    static RawError cut(std::string what) { return RawError(Kind::Cut, std::move(what)); }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // "not a recognised raw file", "unsupported raw variant: {}", "corrupt raw data: {}",
    // "limit exceeded: {}", or the TIFF error's or the cut file's own text.
    std::string message() const;

    friend bool operator==(const RawError&, const RawError&) = default;

  private:
    RawError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

template <class T>
using Result = vm::base::expected<T, RawError>;
inline vm::base::unexpected<RawError> fail(RawError e) {
    return vm::base::unexpected<RawError>(std::move(e));
}

}  // namespace vm::raw
