/*
 * Writes a file through base::write_atomic and puts the path into any error, so that callers can
 * pass the message on as it is.
 */
#include <fmt/format.h>

#include <base/write_atomic.hpp>
#include <models/write_file.hpp>

namespace vm::models {

base::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto written = base::write_atomic(path, bytes); !written)
        return base::unexpected(fmt::format("could not write {}: {}", path.string(), written.error()));
    return {};
}

}  // namespace vm::models
