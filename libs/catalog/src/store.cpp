#include <catalog/store.hpp>

namespace vm::catalog {

IoResult<std::optional<FileBytes>> Store::read_bytes(std::string_view name) {
    auto copy = read(name);
    if (!copy) return io_fail(std::move(copy).error());
    if (!*copy) return std::optional<FileBytes>{};
    return std::optional<FileBytes>(FileBytes(std::move(**copy)));
}

}  // namespace vm::catalog
