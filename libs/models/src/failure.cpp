/*
 * Builds an error that names the step which failed, as `what: error`.
 */
#include <fmt/format.h>

#include <models/failure.hpp>

namespace vm::models {

Failure Failure::step(std::string_view what, std::string_view error) {
    return Failure::error(fmt::format("{}: {}", what, error));
}

}  // namespace vm::models
