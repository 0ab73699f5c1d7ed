// Where a preset file may be written: never over an original or its sidecars, never inside the
// library folder, and never at or over what is not a regular file.
#pragma once

#include <base/expected.hpp>
#include <filesystem>
#include <string>

namespace vm::engine {
class Session;
}

namespace vm::engine::cmd {

// `target` is the file to write, `given` the path the caller gave (the target before its extension was
// added): a folder, a FIFO or a device given is refused, not written beside.
base::expected<void, std::string> check_preset_target(const Session& s, const std::filesystem::path& given,
                                                      const std::filesystem::path& target);

}  // namespace vm::engine::cmd
