// A library folder in the temporary directory holding a synthetic catalog as its snapshot, opened in a
// session with persistence on, for the benchmarks of commands that save what they change. The folder is
// removed when the object goes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <synthetic_library.hpp>

namespace vm::engine {
class Session;
}

namespace vm::bench {

struct LibraryOnDisk {
    // `name` starts the folder's name (the process id follows); `prepare` runs on the session before the
    // library opens. Throws when the library cannot be opened.
    LibraryOnDisk(std::string_view name, const catalog::synthetic::Options& options,
                  const std::function<void(engine::Session&)>& prepare = {});
    ~LibraryOnDisk();
    LibraryOnDisk(const LibraryOnDisk&) = delete;
    LibraryOnDisk& operator=(const LibraryOnDisk&) = delete;

    std::filesystem::path dir;
    std::unique_ptr<engine::Session> session;
};

}  // namespace vm::bench
