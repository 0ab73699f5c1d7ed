// Writes denoised-picture files to one path again and again, keys "{pid}-0", "{pid}-1", …, until it is
// killed.

#include <unistd.h>

#include <cstdint>
#include <denoise_core/product.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    namespace product = vm::denoise_core::product;
    product::Picture picture(600, 500);
    // Noise, which deflates poorly: the file itself takes a good share of each write.
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * 0x1p-24f;
    };
    for (auto& p : picture.pixels) p = {next(), next(), next()};
    for (unsigned long i = 0;; ++i) {
        if (!product::write(argv[1], picture, std::to_string(::getpid()) + "-" + std::to_string(i))) return 1;
    }
}
