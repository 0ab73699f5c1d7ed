/*
 * Reads the environment variable once and keeps that answer for the life of the process, and sends
 * timing lines unbuffered to standard error, resuming after a short write and dropping the rest on
 * failure.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <pipeline/profile.hpp>

namespace vm::pipeline {

bool profiling() {
    static const bool on = std::getenv("VELMORA_PROFILE") != nullptr;
    return on;
}

void write_timing_line(std::string_view indent, std::string_view label, double ms) {
    const std::string line = fmt::format("{}{}: {:.1f} ms\n", indent, label, ms);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace vm::pipeline
