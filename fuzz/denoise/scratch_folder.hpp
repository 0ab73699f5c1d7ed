// A folder of the fuzzing process's own in the temporary folder, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

struct ScratchFolder {
    std::filesystem::path dir;
    // `prefix` names the folder: "<prefix>-XXXXXX", the last six characters made unique.
    explicit ScratchFolder(std::string_view prefix) {
        std::string name = std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX");
        if (!::mkdtemp(name.data())) std::abort();
        dir = name;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};
