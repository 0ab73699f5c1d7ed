#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <pipeline/pool.hpp>
#include <type_traits>
#include <variant>
#include <vector>

namespace vm::pipeline::pool {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
Stats g_stats;
std::size_t g_held_limit = kMaxHeldBytes;  // guarded by g_mutex

// A buffer given back, with the time it was.
template <class P>
struct Held {
    raster::PixelBuffer<P> buffer;
    Clock::time_point given_at;
    std::size_t bytes() const { return buffer.capacity() * sizeof(P); }
};

template <class P>
std::vector<Held<P>>& held() {
    static std::vector<Held<P>> buffers;
    return buffers;
}

// Moves the buffers of `list` given back before `before` into `out`, for the caller to free once the lock
// is released. Called with the lock held.
template <class P>
void take_out_given_before(std::vector<Held<P>>& list, Clock::time_point before, std::vector<Held<P>>& out) {
    const auto old = std::stable_partition(list.begin(), list.end(),
                                           [&](const Held<P>& h) { return h.given_at < before; });
    for (auto it = list.begin(); it != old; ++it) {
        g_stats.held_bytes -= it->bytes();
        out.push_back(std::move(*it));
    }
    list.erase(list.begin(), old);
}

}  // namespace

Stats stats() {
    std::lock_guard lock(g_mutex);
    return g_stats;
}

void trim() {
    std::vector<Held<raster::RgbF>> a;
    std::vector<Held<raster::GrayF>> b;
    std::vector<Held<raster::Rgba8>> c;
    {
        std::lock_guard lock(g_mutex);
        a.swap(held<raster::RgbF>());
        b.swap(held<raster::GrayF>());
        c.swap(held<raster::Rgba8>());
        g_stats.held_bytes = 0;
    }
}

std::size_t held_limit() {
    std::lock_guard lock(g_mutex);
    return g_held_limit;
}

void set_held_limit(std::size_t bytes) {
    std::vector<Held<raster::RgbF>> a;
    std::vector<Held<raster::GrayF>> b;
    std::vector<Held<raster::Rgba8>> c;
    std::lock_guard lock(g_mutex);
    g_held_limit = std::min(bytes, kMaxHeldBytes);
    // The oldest held buffers of any type go first, until what is held fits.
    while (g_stats.held_bytes > g_held_limit) {
        const auto front_time = [](const auto& list) {
            return list.empty() ? Clock::time_point::max() : list.front().given_at;
        };
        const Clock::time_point ta = front_time(held<raster::RgbF>());
        const Clock::time_point tb = front_time(held<raster::GrayF>());
        const Clock::time_point tc = front_time(held<raster::Rgba8>());
        const auto move_front = [&](auto& list, auto& out) {
            g_stats.held_bytes -= list.front().bytes();
            out.push_back(std::move(list.front()));
            list.erase(list.begin());
        };
        if (ta <= tb && ta <= tc && ta != Clock::time_point::max())
            move_front(held<raster::RgbF>(), a);
        else if (tb <= tc && tb != Clock::time_point::max())
            move_front(held<raster::GrayF>(), b);
        else if (tc != Clock::time_point::max())
            move_front(held<raster::Rgba8>(), c);
        else
            break;
    }
}

void release_unused_for(std::chrono::milliseconds age) {
    const Clock::time_point before = Clock::now() - age;
    std::vector<Held<raster::RgbF>> a;
    std::vector<Held<raster::GrayF>> b;
    std::vector<Held<raster::Rgba8>> c;
    std::lock_guard lock(g_mutex);
    take_out_given_before(held<raster::RgbF>(), before, a);
    take_out_given_before(held<raster::GrayF>(), before, b);
    take_out_given_before(held<raster::Rgba8>(), before, c);
}

namespace {

using AnyBuffer = std::variant<raster::PixelBuffer<raster::RgbF>, raster::PixelBuffer<raster::GrayF>,
                               raster::PixelBuffer<raster::Rgba8>>;

// Takes out the smallest held buffer of another pixel type than P that holds at least `bytes`, for the
// caller to free once the lock is released. Called with the lock held.
template <class P>
std::optional<AnyBuffer> other_type_buffer(std::size_t bytes) {
    std::size_t best = SIZE_MAX;
    const auto measure = [&]<class Q>(std::vector<Held<Q>>& list) {
        if constexpr (!std::is_same_v<P, Q>)
            for (const auto& h : list) {
                const std::size_t b = h.bytes();
                if (b >= bytes && b < best) best = b;
            }
    };
    measure(held<raster::RgbF>());
    measure(held<raster::GrayF>());
    measure(held<raster::Rgba8>());
    if (best == SIZE_MAX) return std::nullopt;
    std::optional<AnyBuffer> out;
    const auto take_out = [&]<class Q>(std::vector<Held<Q>>& list) {
        if constexpr (!std::is_same_v<P, Q>)
            for (auto it = list.begin(); !out && it != list.end(); ++it)
                if (it->bytes() == best) {
                    out = std::move(it->buffer);
                    list.erase(it);
                    return;
                }
    };
    take_out(held<raster::RgbF>());
    take_out(held<raster::GrayF>());
    take_out(held<raster::Rgba8>());
    g_stats.held_bytes -= best;
    return out;
}

}  // namespace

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
            if (it->buffer.capacity() >= n &&
                (best == list.end() || it->buffer.capacity() < best->buffer.capacity()))
                best = it;
        if (best != list.end()) {
            raster::PixelBuffer<P> buf = std::move(best->buffer);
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
        // A whole frame with no buffer of its type held is cut out of a held buffer of another type,
        // freed for it (the array layer keeps freed large arrays and serves a smaller one from their
        // start, its rest kept for the next): the planes and the 8-bit result of a render share the
        // memory its colour images left instead of touching fresh pages.
        if (n * sizeof(P) >= kShareAcrossTypesBytes) {
            auto freed = other_type_buffer<P>(n * sizeof(P));
            lock.unlock();
            freed.reset();
        }
    }
    return raster::Image<P>::uninitialized(w, h);
}

template <class P>
void give(raster::Image<P>&& image) {
    raster::PixelBuffer<P> buf = std::move(image.pixels);
    image.width = image.height = 0;
    if (buf.capacity() * sizeof(P) < kMinPooledBytes) return;
    const std::size_t bytes = buf.capacity() * sizeof(P);
    std::vector<Held<P>> dropped;
    std::lock_guard lock(g_mutex);
    if (bytes > g_held_limit) return;
    auto& list = held<P>();
    // The oldest buffers of this type make room, by count and by bytes.
    while (!list.empty() &&
           (list.size() >= kMaxBuffersPerType || g_stats.held_bytes + bytes > g_held_limit)) {
        g_stats.held_bytes -= list.front().bytes();
        dropped.push_back(std::move(list.front()));
        list.erase(list.begin());
    }
    if (g_stats.held_bytes + bytes > g_held_limit) return;
    g_stats.held_bytes += bytes;
    list.push_back({std::move(buf), Clock::now()});
}

template raster::Image<raster::RgbF> take(std::uint64_t, std::uint64_t);
template raster::Image<raster::GrayF> take(std::uint64_t, std::uint64_t);
template raster::Image<raster::Rgba8> take(std::uint64_t, std::uint64_t);
template void give(raster::Image<raster::RgbF>&&);
template void give(raster::Image<raster::GrayF>&&);
template void give(raster::Image<raster::Rgba8>&&);

}  // namespace vm::pipeline::pool
