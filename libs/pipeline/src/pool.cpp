#include <algorithm>
#include <mutex>
#include <pipeline/pool.hpp>
#include <vector>

namespace vm::pipeline::pool {
namespace {

std::mutex g_mutex;
Stats g_stats;

template <class P>
std::vector<raster::PixelBuffer<P>>& held() {
    static std::vector<raster::PixelBuffer<P>> buffers;
    return buffers;
}

}  // namespace

Stats stats() {
    std::lock_guard lock(g_mutex);
    return g_stats;
}

void trim() {
    std::vector<raster::PixelBuffer<raster::RgbF>> a;
    std::vector<raster::PixelBuffer<raster::GrayF>> b;
    std::vector<raster::PixelBuffer<raster::Rgba8>> c;
    {
        std::lock_guard lock(g_mutex);
        a.swap(held<raster::RgbF>());
        b.swap(held<raster::GrayF>());
        c.swap(held<raster::Rgba8>());
        g_stats.held_bytes = 0;
    }
}

template <class P>
raster::Image<P> take(std::uint64_t w, std::uint64_t h) {
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(w, h, &n))
        return raster::Image<P>::uninitialized(w, h);  // reports the overflow
    raster::Image<P> im;
    if (n * sizeof(P) >= kMinPooledBytes) {
        std::unique_lock lock(g_mutex);
        auto& list = held<P>();
        auto best = list.end();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->capacity() >= n && (best == list.end() || it->capacity() < best->capacity())) best = it;
        if (best != list.end()) {
            raster::PixelBuffer<P> buf = std::move(*best);
            list.erase(best);
            g_stats.held_bytes -= buf.capacity() * sizeof(P);
            ++g_stats.reused;
            lock.unlock();
            buf.resize(n);
            im.pixels = std::move(buf);
            im.width = w;
            im.height = h;
            return im;
        }
        ++g_stats.fresh;
    }
    return raster::Image<P>::uninitialized(w, h);
}

template <class P>
void give(raster::Image<P>&& image) {
    raster::PixelBuffer<P> buf = std::move(image.pixels);
    image.width = image.height = 0;
    if (buf.capacity() * sizeof(P) < kMinPooledBytes) return;
    const std::size_t bytes = buf.capacity() * sizeof(P);
    if (bytes > kMaxHeldBytes) return;
    std::vector<raster::PixelBuffer<P>> dropped;
    std::lock_guard lock(g_mutex);
    auto& list = held<P>();
    // The oldest buffers of this type make room, by count and by bytes.
    while (!list.empty() &&
           (list.size() >= kMaxBuffersPerType || g_stats.held_bytes + bytes > kMaxHeldBytes)) {
        g_stats.held_bytes -= list.front().capacity() * sizeof(P);
        dropped.push_back(std::move(list.front()));
        list.erase(list.begin());
    }
    if (g_stats.held_bytes + bytes > kMaxHeldBytes) return;
    g_stats.held_bytes += bytes;
    list.push_back(std::move(buf));
}

template raster::Image<raster::RgbF> take(std::uint64_t, std::uint64_t);
template raster::Image<raster::GrayF> take(std::uint64_t, std::uint64_t);
template raster::Image<raster::Rgba8> take(std::uint64_t, std::uint64_t);
template void give(raster::Image<raster::RgbF>&&);
template void give(raster::Image<raster::GrayF>&&);
template void give(raster::Image<raster::Rgba8>&&);

}  // namespace vm::pipeline::pool
