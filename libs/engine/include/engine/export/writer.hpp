#pragma once
// The file-system callbacks an export batch writes and tests paths through.

#include <base/expected.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace vm::engine::exports {

// Why a write failed; `exists` when a write that must not replace found a file in place.
struct WriteFailure {
    std::string message;
    bool exists = false;
};
// Writes `bytes` at `path`; with `replace` false an existing file is never replaced.
using FileWriter = std::function<base::expected<void, WriteFailure>(const std::string& path,
                                                                    std::string_view bytes, bool replace)>;
using Exists = std::function<bool(const std::string& path)>;

}  // namespace vm::engine::exports
