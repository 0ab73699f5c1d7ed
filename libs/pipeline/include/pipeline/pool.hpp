#pragma once
// The process-wide pool of large images: a render takes its full-frame float images and its 8-bit result
// from it and gives the stage images back when the last reference goes; a caller done with a rendered
// picture gives it back with `give`. A second render of the same size then touches no fresh memory.
// Buffers under 1 MiB bypass the pool. Held buffers that nothing has taken for a while can be released
// (`release_unused_for`), so that a program left idle does not keep the frames of its last render.

#include <chrono>
#include <cstdint>
#include <memory>
#include <raster/image.hpp>

namespace vm::pipeline::pool {

inline constexpr std::size_t kMinPooledBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxBuffersPerType = 8;
// The most the pool keeps for later, over all pixel types, whatever limit is set.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 30;
// From this size on, an image with no buffer of its own pixel type held takes the memory of the smallest
// held buffer of another type that is large enough (a 24-megapixel colour image holds three of its
// planes). Smaller images keep to their own type, so that renders of one size reuse their buffers as
// they are.
inline constexpr std::size_t kShareAcrossTypesBytes = std::size_t{64} << 20;

struct Stats {
    std::uint64_t fresh = 0;   // pooled-size buffers that had to be allocated
    std::uint64_t reused = 0;  // buffers handed out again
    std::uint64_t held_bytes = 0;
};
Stats stats();
// Releases every held buffer.
void trim();
// Sets the most the pool keeps for later to min(bytes, kMaxHeldBytes), releasing the oldest held buffers
// beyond it; the limit in force until then is kMaxHeldBytes.
void set_held_limit(std::size_t bytes);
std::size_t held_limit();
// Releases the buffers held since at least `age` ago: no render took them in that time.
void release_unused_for(std::chrono::milliseconds age);

// A w × h image of unspecified content, from the pool when it holds a large enough buffer.
template <class P>
raster::Image<P> take(std::uint64_t w, std::uint64_t h);
// Hands the image's buffer back to the pool.
template <class P>
void give(raster::Image<P>&& image);
// The image, shared; its buffer goes back to the pool when the last reference is dropped.
template <class P>
std::shared_ptr<const raster::Image<P>> share(raster::Image<P>&& image) {
    return std::shared_ptr<const raster::Image<P>>(new raster::Image<P>(std::move(image)),
                                                   [](const raster::Image<P>* p) {
                                                       give(std::move(*const_cast<raster::Image<P>*>(p)));
                                                       delete p;
                                                   });
}

extern template raster::Image<raster::RgbF> take(std::uint64_t, std::uint64_t);
extern template raster::Image<raster::GrayF> take(std::uint64_t, std::uint64_t);
extern template raster::Image<raster::Rgba8> take(std::uint64_t, std::uint64_t);
extern template void give(raster::Image<raster::RgbF>&&);
extern template void give(raster::Image<raster::GrayF>&&);
extern template void give(raster::Image<raster::Rgba8>&&);

}  // namespace vm::pipeline::pool
