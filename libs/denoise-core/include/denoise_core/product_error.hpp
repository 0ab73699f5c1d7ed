#pragma once
// The error of every operation on denoised-picture files.

#include <string>

namespace vm::denoise_core {

class ProductError {
  public:
    enum class Kind {
        Io,         // "the denoised picture could not be read or written: {}"
        Invalid,    // "not a usable denoised picture: {}"
        OutOfDate,  // "the denoised picture is out of date"
    };

    static ProductError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static ProductError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
    static ProductError out_of_date() { return {Kind::OutOfDate, {}}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string text() const;

    friend bool operator==(const ProductError&, const ProductError&) = default;

  private:
    ProductError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace vm::denoise_core
