#pragma once
// The copy of a model file into its model folder, shared by every model kind's installation: the
// source is opened as a regular file (a FIFO or a device is refused without waiting), copied in pieces
// of 1 MiB, and each piece written is counted, so that an installation on a worker thread can show how
// far it has read.

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vm::models {

inline constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Copies `from` over `to` (created or truncated), telling `on_piece` the size of each piece written;
// the system's error text on failure.
base::expected<void, std::string> copy_counted(const std::filesystem::path& from,
                                               const std::filesystem::path& to,
                                               const std::function<void(std::uint64_t)>& on_piece);

}  // namespace vm::models
