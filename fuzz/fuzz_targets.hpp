// The fuzz targets of one fuzz folder, compiled into one executable. Each target's entry point is
// renamed at compile (see CMakeLists.txt) and listed in targets(); the executable runs the one it is
// started as: fuzz_<name> or replay_<name>, a link to the folder's executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace vm::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;
    Entry entry;
};

// Every target of this executable, defined by the folder's generated source.
std::span<const Target> targets();

// The target called `name`, or nullptr.
inline const Target* target_named(std::string_view name) {
    for (const Target& t : targets())
        if (t.name == name) return &t;
    return nullptr;
}

// What follows the last '/' of a path.
inline std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Tells on stderr that `name` is no target of `program`, and lists the targets it has.
inline void report_unknown(std::string_view program, std::string_view name) {
    std::fprintf(stderr, "%.*s: no fuzz target named \"%.*s\"; this executable's targets:",
                 static_cast<int>(program.size()), program.data(), static_cast<int>(name.size()),
                 name.data());
    for (const Target& t : targets())
        std::fprintf(stderr, " %.*s", static_cast<int>(t.name.size()), t.name.data());
    std::fputc('\n', stderr);
}

}  // namespace vm::fuzz
