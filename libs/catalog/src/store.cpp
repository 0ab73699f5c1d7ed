/*
 * Supplies a store's byte reads on top of its plain read(), and answers the three calls of a
 * stepwise replace with an error of kind Other without looking at their arguments or touching a
 * file.
 */
#include <catalog/store.hpp>

namespace vm::catalog {

IoResult<std::optional<FileBytes>> Store::read_bytes(std::string_view name) {
    auto copy = read(name);
    if (!copy) return io_fail(std::move(copy).error());
    // Success without a value stays success, so a caller can tell it from a failed read.
    if (!*copy) return std::optional<FileBytes>{};
    return std::optional<FileBytes>(FileBytes(std::move(**copy)));
}

IoResult<Store::Prepared> Store::prepare_replace(std::string_view, std::string_view) {
    return io_fail(IoError::make(IoErrorKind::Other, "this store replaces files in one step only"));
}

IoResult<Store::Prepared> Store::extend_prepared(std::string_view, const Prepared&, std::string_view) {
    return io_fail(IoError::make(IoErrorKind::Other, "this store replaces files in one step only"));
}

IoStatus Store::complete_replace(std::string_view, const Prepared&, std::string_view) {
    return io_fail(IoError::make(IoErrorKind::Other, "this store replaces files in one step only"));
}

}  // namespace vm::catalog
