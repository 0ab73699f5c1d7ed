/*
 * Scopes a uniquely named folder to an object's lifetime and reads or writes whole files in one
 * call.
 */
#pragma once
// A private temporary folder, removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vm::app::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vm-app-XXXXXX").string();
        // mkdtemp fills in the X's inside t itself, so t must be mutable.
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Passing ec keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, std::string_view text) {
    // Replaces earlier content; the temporary stream closes at the semicolon, flushing before
    // return.
    std::ofstream(p) << text;
}

}  // namespace vm::app::testing
