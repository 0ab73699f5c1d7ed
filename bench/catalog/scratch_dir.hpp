// A fresh folder for a benchmark's files under VM_BENCH_DIR (or the system's temporary folder),
// removed with everything in it when the object goes. path() is empty when it could not be made.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vm::bench {

class ScratchDir {
  public:
    // `prefix` starts the folder's name; six random characters end it.
    explicit ScratchDir(std::string_view prefix) {
        namespace fs = std::filesystem;
        const char* base = std::getenv("VM_BENCH_DIR");
        std::string templ =
            (base && *base ? fs::path(base) : fs::temp_directory_path()) / (std::string(prefix) + "XXXXXX");
        if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vm::bench
