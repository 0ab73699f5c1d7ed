// Runs a job in a death-test child with its address space capped a little above what the process has
// mapped already: an allocation of the size a hostile file declares fails there at once instead of
// taking the machine's memory. The child exits 0 when the job reports success within its time.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vm::test {

inline constexpr std::uint64_t kCapMiB = std::uint64_t{1} << 20;

// The process's mapped address space in bytes (VmSize), 0 when it cannot be read.
inline std::uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Whether an address-space cap can be used: the address sanitizer reserves terabytes of shadow memory.
inline bool address_cap_usable() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Caps the address space at the mapped size plus `headroom`, runs `job` (which returns an empty text on
// success, else what went wrong) and exits: 0 when it succeeded within `deadline`, 1 otherwise.
template <class Job>
[[noreturn]] void exit_after_capped(std::uint64_t headroom, std::chrono::milliseconds deadline, Job job) {
    const std::uint64_t mapped = mapped_bytes();
    if (mapped == 0) {
        std::fprintf(stderr, "cannot read the mapped size\n");
        std::_Exit(1);
    }
    const rlimit cap{mapped + headroom, mapped + headroom};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
        std::fprintf(stderr, "cannot cap the address space\n");
        std::_Exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = job();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::_Exit(1);
    }
    if (took > deadline) {
        std::fprintf(stderr, "took %lld ms\n", static_cast<long long>(took.count()));
        std::_Exit(1);
    }
    std::_Exit(0);
}

}  // namespace vm::test
