#pragma once
// Reading a whole file of at most a given size; each caller words the failures its own way.

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vm::engine::lightroom_catalog {

struct WholeFileFailure {
    enum class Kind : std::uint8_t { Open, System, NotRegular, TooLarge, Grew };
    Kind kind = Kind::System;
    int error_number = 0;     // errno for Open and System
    std::string system_text;  // the system's message for Open and System
};

// The file's bytes. NotRegular for a FIFO or a device (refused before any read), TooLarge when its
// size is above `limit`, Grew when more than `limit` bytes could be read from it.
base::expected<std::vector<std::uint8_t>, WholeFileFailure> read_whole(const std::filesystem::path& path,
                                                                       std::uint64_t limit);

}  // namespace vm::engine::lightroom_catalog
