// The denoised-picture reader over any bytes: the fixed part, then whole, windowed and shrunk reads.
// A file that reads whole is written again and reads back to the same picture.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <denoise_core/product.hpp>
#include <filesystem>
#include <string>

#include "scratch_folder.hpp"

namespace {
constexpr std::uint64_t kMostPixels = 1 << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace product = vm::denoise_core::product;
    static const ScratchFolder scratch("denoise-product-fuzz");
    static const std::filesystem::path out = scratch.dir / "again.vmdn";
    const int fd = ::memfd_create("product", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);
    auto header = product::read_header_at(path);
    // Strips of length 0 make a complete file of any size; large pictures only cost memory here.
    if (header && header->width * header->height <= kMostPixels) {
        const std::string& key = header->key;
        (void)product::is_current(path, key);
        auto whole = product::read(path, key, 1);
        (void)product::read(path, key, 7);
        (void)product::read_window(path, key, product::Window{1, 1, 3, 130}, 0.5f, 2, true);
        if (whole) {
            if (!product::write(out, *whole, key)) std::abort();
            auto again = product::read(out, key, 1);
            if (!again || !(again->pixels == whole->pixels)) std::abort();
        }
    }
    ::close(fd);
    return 0;
}
