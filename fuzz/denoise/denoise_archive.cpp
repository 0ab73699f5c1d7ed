// The archive reader over an archive held in a memory file; an extracted file has the length the
// reader reports.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <denoise_core/archive.hpp>
#include <filesystem>
#include <string>

namespace {
constexpr std::uint64_t kLimit = 1 << 24;

// A folder of this process's own for the extracted file, removed when the process ends.
struct ScratchFolder {
    std::filesystem::path dir;
    ScratchFolder() {
        std::string name = std::filesystem::temp_directory_path() / "denoise-archive-fuzz-XXXXXX";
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder scratch;
    static const std::filesystem::path out = scratch.dir / "model.onnx";
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto n = vm::denoise_core::archive::extract(path, "model.onnx", out, kLimit);
    ::close(fd);
    if (n) {
        if (std::filesystem::file_size(out) != *n) std::abort();
        std::filesystem::remove(out);
    }
    return 0;
}
