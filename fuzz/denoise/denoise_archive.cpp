// The archive reader over an archive held in a memory file; an extracted file has the length the
// reader reports.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <denoise_core/archive.hpp>
#include <filesystem>
#include <string>

#include "scratch_folder.hpp"

namespace {
constexpr std::uint64_t kLimit = 1 << 24;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder scratch("denoise-archive-fuzz");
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
