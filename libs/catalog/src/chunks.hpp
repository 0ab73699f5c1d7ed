// Work over a list split into contiguous chunks, one scoped worker thread per chunk, the calling
// thread waiting for all of them. Every chunk's result stands apart, so a caller that joins the
// results in chunk order gets the same answer with one thread or many. Each worker runs under the
// fault guard: a fault in a chunk ends the call with that fault, on the calling thread, once every
// worker has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm::catalog::detail {

// Lists shorter than this are worked on the calling thread alone: starting threads would cost more.
inline constexpr std::size_t kMinParallelItems = 8192;
inline constexpr unsigned kMaxQueryThreads = 8;
inline constexpr std::string_view kChunkThread = "catalog-query";

inline unsigned default_query_threads() {
    return std::min(base::usable_cores(), kMaxQueryThreads);
}

// The number of chunks for n items and the threads asked for (at least one).
inline std::size_t chunk_count(std::size_t n, unsigned threads) {
    if (threads <= 1 || n < kMinParallelItems) return 1;
    return std::min<std::size_t>(threads, n / (kMinParallelItems / 2));
}

// Calls fn(chunk, begin, end) for each chunk of [0, n), each on its own thread when there are several.
template <class Fn>
void for_chunks(std::size_t n, std::size_t chunks, Fn&& fn) {
    if (chunks <= 1) {
        fn(std::size_t{0}, std::size_t{0}, n);
        return;
    }
    std::vector<std::optional<std::string>> faults(chunks);  // the message of each worker's fault
    {
        std::vector<std::jthread> workers;
        workers.reserve(chunks - 1);
        const auto bounds = [n, chunks](std::size_t c) { return n * c / chunks; };
        for (std::size_t c = 1; c < chunks; ++c)
            workers.push_back(base::spawn_guarded<std::jthread>(
                kChunkThread, [&fn, c, b = bounds(c), e = bounds(c + 1)] { fn(c, b, e); },
                // The guard reported the fault on this thread; the caller gets it after the join.
                [&faults, c](std::string message) { faults[c] = std::move(message); }));
        fn(std::size_t{0}, std::size_t{0}, bounds(1));
    }
    for (std::optional<std::string>& fault : faults)
        if (fault) throw base::Fault(std::move(*fault), __FILE__, __LINE__);
}

// Where part c of a non-empty photo map cut into `parts` begins: the id span is cut evenly.
template <class Map>
typename Map::const_iterator map_part_start(const Map& map, std::size_t parts, std::size_t c) {
    if (c == 0) return map.begin();
    if (c >= parts) return map.end();
    const std::uint64_t lo = map.begin()->first.value;
    const std::uint64_t span = std::prev(map.end())->first.value - lo;
    // lo + span * c / parts without overflow.
    const std::uint64_t step = span / parts * c + span % parts * c / parts;
    return map.lower_bound(typename Map::key_type{lo + step});
}

// Calls fn(chunk, first, last) for contiguous runs of the photo map in id order, each run found by its
// key range (no walk of the whole map on one thread): the id span is cut evenly into `chunks` parts.
template <class Map, class Fn>
void for_map_chunks(const Map& map, std::size_t chunks, Fn&& fn) {
    if (chunks <= 1 || map.empty()) {
        fn(std::size_t{0}, map.begin(), map.end());
        return;
    }
    for_chunks(chunks, chunks, [&](std::size_t c, std::size_t, std::size_t) {
        fn(c, map_part_start(map, chunks, c), map_part_start(map, chunks, c + 1));
    });
}

// Calls fn(piece) for each of `pieces` pieces of work on up to `workers` threads, the calling thread one of
// them, each taking the next piece no other has taken: a worker the system holds up holds up only the
// piece it is on, not a fixed share of the work.
template <class Fn>
void for_pieces(std::size_t pieces, std::size_t workers, Fn&& fn) {
    std::atomic<std::size_t> next{0};
    for_chunks(workers, std::min(workers, pieces), [&](std::size_t, std::size_t, std::size_t) {
        for (std::size_t piece = next++; piece < pieces; piece = next++) fn(piece);
    });
}

// for_map_chunks with the map cut into `pieces` runs worked on by up to `workers` threads as for_pieces.
template <class Map, class Fn>
void for_map_pieces(const Map& map, std::size_t pieces, std::size_t workers, Fn&& fn) {
    if (pieces <= 1 || map.empty()) {
        fn(std::size_t{0}, map.begin(), map.end());
        return;
    }
    for_pieces(pieces, workers, [&](std::size_t c) {
        fn(c, map_part_start(map, pieces, c), map_part_start(map, pieces, c + 1));
    });
}

}  // namespace vm::catalog::detail
