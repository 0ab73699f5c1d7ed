/*
 * Reads a file through base::read_capped with the caller's cap and turns a failure into a message
 * that starts with the path.
 */
#include <fmt/format.h>

#include <base/read_capped.hpp>
#include <formats/export/read_regular.hpp>

namespace vm::formats::exports {

base::expected<std::string, std::string> read_regular_file(const std::string& path, std::uint64_t cap) {
    auto bytes = base::read_capped(path, cap);
    if (!bytes) return base::unexpected(fmt::format("{}: {}", path, bytes.error().text()));
    return std::move(*bytes);
}

}  // namespace vm::formats::exports
