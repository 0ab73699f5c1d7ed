// The worker threads of the queries, counts and trees: a fault in any chunk, on a worker or on the
// calling thread, ends the call as a fault once every worker has ended, and the process goes on.
#include "chunks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <base/fault.hpp>
#include <catalog/ids.hpp>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "one_core.hpp"

namespace vm::catalog {
namespace {

constexpr std::size_t kChunks = 4;
constexpr std::size_t kItems = 400;

// The queries' threads follow the processors the calling thread may run on (a process under taskset),
// never more than the most a query uses.
TEST(CatalogChunks, QueryThreadsCountTheProcessorsTheThreadMayRunOn) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        const test_support::FirstProcessors only(count);
        if (!only.enough()) continue;
        ASSERT_TRUE(only.confined());
        EXPECT_EQ(detail::default_query_threads(), count);
    }
}

TEST(CatalogChunks, AFaultInAnyChunkEndsTheCallAsAFault) {
    const base::FaultHook previous = base::set_fault_hook([](const base::FaultInfo&) {});
    for (const bool foreign : {false, true}) {
        for (std::size_t faulty = 0; faulty < kChunks; ++faulty) {
            SCOPED_TRACE(::testing::Message() << "chunk " << faulty << (foreign ? ", std::exception" : ""));
            std::atomic<std::size_t> ended{0};
            auto result = base::catch_fault([&] {
                detail::for_chunks(kItems, kChunks, [&](std::size_t c, std::size_t, std::size_t) {
                    if (c != faulty) {
                        ++ended;
                        return;
                    }
                    if (foreign) throw std::runtime_error("bad chunk " + std::to_string(c));
                    base::fault("bad chunk " + std::to_string(c));
                });
            });
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "bad chunk " + std::to_string(faulty));
            EXPECT_EQ(ended.load(), kChunks - 1);
        }
    }
    // The photo map's chunks run through the same workers.
    std::map<PhotoId, int> map;
    for (std::uint64_t id = 1; id <= 1000; ++id) map[PhotoId{id}] = 0;
    auto result = base::catch_fault([&] {
        detail::for_map_chunks(map, kChunks, [](std::size_t c, auto, auto) {
            if (c == kChunks - 1) base::fault("last chunk");
        });
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "last chunk");
    // So do the pieces the workers take in turn: the others are all worked on.
    std::vector<std::atomic<int>> calls(kItems);
    result = base::catch_fault([&] {
        detail::for_pieces(kItems, kChunks, [&](std::size_t piece) {
            ++calls[piece];
            if (piece == kItems / 2) base::fault("middle piece");
        });
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "middle piece");
    for (const std::atomic<int>& n : calls) EXPECT_EQ(n.load(), 1);
    base::set_fault_hook(previous);
}

// Every piece of the map is worked on once, whatever the number of workers, and the pieces together are
// the map in id order.
TEST(CatalogChunks, EveryPieceOfTheMapIsTakenOnce) {
    std::map<PhotoId, int> map;
    for (std::uint64_t id = 1; id <= 1000; ++id) map[PhotoId{id * id}] = 0;
    for (const std::size_t workers : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        for (const std::size_t pieces : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, " << pieces << " pieces");
            std::vector<std::vector<PhotoId>> seen(pieces);
            detail::for_map_pieces(map, pieces, workers, [&](std::size_t c, auto first, auto last) {
                for (auto it = first; it != last; ++it) seen[c].push_back(it->first);
            });
            std::vector<PhotoId> all;
            for (const std::vector<PhotoId>& piece : seen) all.insert(all.end(), piece.begin(), piece.end());
            ASSERT_EQ(all.size(), map.size());
            EXPECT_TRUE(std::equal(all.begin(), all.end(), map.begin(),
                                   [](PhotoId id, const auto& entry) { return id == entry.first; }));
        }
    }
}

}  // namespace
}  // namespace vm::catalog
