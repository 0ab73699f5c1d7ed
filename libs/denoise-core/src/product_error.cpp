/*
 * Turns a ProductError into a sentence for people, adding the stored detail for read, write and
 * format errors; an out-of-date picture needs none.
 */
#include <fmt/format.h>

#include <denoise_core/product_error.hpp>

namespace vm::denoise_core {

std::string ProductError::text() const {
    switch (kind_) {
        case Kind::Io:
            return fmt::format("the denoised picture could not be read or written: {}", detail_);
        case Kind::Invalid:
            return fmt::format("not a usable denoised picture: {}", detail_);
        case Kind::OutOfDate:
            return "the denoised picture is out of date";
    }
    return detail_;
}

}  // namespace vm::denoise_core
