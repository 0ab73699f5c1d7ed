// Scene painters at arbitrary samples (any float, NaN and infinities included) and small renders at
// arbitrary kinds, seeds and sizes: no crash, no undefined behaviour, and every rendered channel is a
// number at least 0, the same on a second render.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <scenes/paint.hpp>
#include <scenes/painters.hpp>

namespace {

constexpr std::size_t kMaxSide = 24;

template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    // An empty input may come as a null pointer, which memcpy must not be given even for no bytes.
    if (n == 0) return value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto kind = static_cast<std::uint8_t>(take<std::uint8_t>(data, size) % 10);
    const auto seed = take<std::uint32_t>(data, size);
    const auto aspect = take<float>(data, size);
    const std::size_t width = 1 + take<std::uint8_t>(data, size) % kMaxSide;
    const std::size_t height = 1 + take<std::uint8_t>(data, size) % kMaxSide;
    while (size >= 2 * sizeof(float)) {
        const auto u = take<float>(data, size);
        const auto v = take<float>(data, size);
        (void)vm::scenes::paint::sample(kind, {seed, aspect}, u, v);
    }
    const auto image = vm::scenes::paint::render(kind, seed, width, height);
    for (const auto& p : image.pixels.span())
        if (!(p.r >= 0.0f && p.g >= 0.0f && p.b >= 0.0f)) std::abort();
    const auto again = vm::scenes::paint::render(kind, seed, width, height);
    if (std::memcmp(image.pixels.data(), again.pixels.data(),
                    image.pixels.size() * sizeof(image.pixels[0])) != 0)
        std::abort();
    return 0;
}
