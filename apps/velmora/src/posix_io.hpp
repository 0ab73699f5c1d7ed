// Small POSIX helpers the shell's files share: whole writes to a descriptor and errno texts.
#pragma once

#include <string>
#include <string_view>

namespace vm::app {

// Writes all of `s` to `fd`, retrying on interruption and short writes. False on an error (errno is
// left as the failing write set it).
bool write_all(int fd, std::string_view s);

// The system's message for an errno value.
std::string system_text(int err);

}  // namespace vm::app
