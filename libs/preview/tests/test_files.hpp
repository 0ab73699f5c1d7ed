#pragma once
// Helpers of the preview tests: sample files and external tools.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vm::preview::test {

std::filesystem::path samples_root();
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p);
// Runs the program (searched in PATH) with the arguments; its standard output, or none when it cannot
// run or exits with a failure.
std::optional<std::string> run(const std::vector<std::string>& argv);

}  // namespace vm::preview::test
