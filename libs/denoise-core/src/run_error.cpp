/*
 * Builds an error's readable text: its kind chooses the words put before the detail, and a
 * cancellation leaves the detail out.
 */
#include <fmt/format.h>

#include <denoise_core/run_error.hpp>

namespace vm::denoise_core::run {

std::string Error::text() const {
    switch (kind_) {
        case Kind::Message:
            return detail_;
        case Kind::Output:
            // The detail must finish this sentence, as "numbers that are not finite" does.
            return fmt::format("the model gave {}", detail_);
        case Kind::Run:
            return fmt::format("the model could not run: {}", detail_);
        case Kind::Load:
            return fmt::format("the model could not be loaded: {}", detail_);
        case Kind::Cancelled:
            return "cancelled";
    }
    return detail_;
}

}  // namespace vm::denoise_core::run
