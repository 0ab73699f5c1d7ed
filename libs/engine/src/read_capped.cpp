/*
 * Forwards to base::read_capped, moving the contents out on success and turning its error into
 * plain text.
 */
#include <base/read_capped.hpp>
#include <engine/read_capped.hpp>

namespace vm::engine {

base::expected<std::string, std::string> read_capped(const std::filesystem::path& path, std::uint64_t max) {
    auto bytes = base::read_capped(path, max);
    if (!bytes) return base::unexpected(bytes.error().text());
    return std::move(*bytes);
}

}  // namespace vm::engine
