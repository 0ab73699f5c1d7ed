// Where a preset file may be written: never over an original or its sidecars, and never inside the
// library folder.
#pragma once

#include <base/expected.hpp>
#include <filesystem>
#include <string>

namespace vm::engine {
class Session;
}

namespace vm::engine::cmd {

base::expected<void, std::string> check_preset_target(const Session& s, const std::filesystem::path& target);

}  // namespace vm::engine::cmd
