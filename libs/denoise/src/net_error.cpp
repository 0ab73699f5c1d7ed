/*
 * Builds the error text, whose prefix tells an unsupported network from an invalid one.
 */
#include <fmt/format.h>

#include <denoise/net_error.hpp>

namespace vm::denoise {

std::string NetError::text() const {
    return kind_ == Kind::Unsupported ? fmt::format("not supported by the denoise runners: {}", message_)
                                      : fmt::format("not a valid network: {}", message_);
}

}  // namespace vm::denoise
