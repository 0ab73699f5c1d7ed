#include <gtest/gtest.h>

#include <algorithm>
#include <base/sanitizers.hpp>
#include <catalog/stacks.hpp>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "best_ms.hpp"
#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo;
using testing::add_stack;
using testing::brief;
using testing::ids;

// Photos 1 to n; stacks as given.
Catalog with_photos(int n) {
    Catalog cat;
    for (int i = 0; i < n; ++i) add_photo(cat);
    return cat;
}

TEST(Stacks, Lookups) {
    Catalog cat = with_photos(5);
    const StackId a = add_stack(cat, ids({1, 2}));
    const StackId b = add_stack(cat, ids({3, 2}));  // a damaged library: photo 2 in two stacks
    EXPECT_EQ(stack(cat, a), &cat.stacks.at(a));
    EXPECT_EQ(stack(cat, StackId{9}), nullptr);
    EXPECT_EQ(stack_of(cat, PhotoId{2}), &cat.stacks.at(a));  // the first stack by id
    EXPECT_EQ(stack_of(cat, PhotoId{4}), nullptr);
    const StackIndex index = stack_index(cat);
    EXPECT_EQ(index.size(), 3U);
    EXPECT_EQ(index.at(PhotoId{2}), (StackPlace{b, 1}));  // the last entry wins
    EXPECT_EQ(index.at(PhotoId{1}), (StackPlace{a, 0}));
}

TEST(Stacks, Group) {
    Catalog cat = with_photos(8);
    add_stack(cat, ids({2, 3}));     // 1
    add_stack(cat, ids({4, 5, 6}));  // 2
    const struct {
        std::uint64_t top;
        std::vector<PhotoId> others;
        bool collapsed;
        const char* ops;
    } rows[] = {
        {99, ids({1, 7}), false, "none"},
        {1, ids({99}), false, "none"},
        {3, {}, true, "batch(set 1 [3,2] collapsed)"},
        {7, ids({5, 99, 2, 7}), false, "batch(remove 1; set 2 [7,5,2,4,6,3])"},
        {1, ids({7, 8, 1}), false, "batch(add 3 [1,7,8])"},
        {1, ids({8}), true, "batch(add 4 [1,8] collapsed)"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(brief(group_ops(cat, PhotoId{r.top}, r.others, r.collapsed)), r.ops) << r.top;
    }
    // Unapplied results still took their identifiers: the next stack is number 5.
    EXPECT_EQ(brief(stack_with_ops(cat, PhotoId{7}, ids({8}))), "batch(add 5 [7,8] collapsed)");
}

// Many groups at once give what group_ops gives for each in turn on the unchanged catalog: stacks
// touched (in a library where a photo sits in two stacks), new stacks numbered in order, no stack for a
// group that leaves fewer than two photos, nothing for an empty group.
TEST(Stacks, GroupEachAsGroupOpsInTurn) {
    const auto library = [] {
        Catalog cat = with_photos(9);
        add_stack(cat, ids({2, 3}));
        add_stack(cat, ids({4, 3}));  // photo 3 in two stacks
        return cat;
    };
    const std::vector<std::vector<PhotoId>> groups = {
        ids({1, 7}), ids({5, 3}), {}, ids({8, 99}), ids({9, 6}), ids({4, 8}),
    };
    Catalog one_by_one = library();
    std::vector<Op> expected;
    for (const auto& g : groups) {
        if (g.empty()) continue;
        if (auto op = group_ops(one_by_one, g.front(), g, true)) expected.push_back(std::move(*op));
    }
    Catalog all = library();
    EXPECT_EQ(brief(group_each_ops(all, groups, true)), brief(expected));
    EXPECT_EQ(brief(expected),
              "batch(add 3 [1,7] collapsed); batch(set 1 [5,3,2] collapsed); batch(add 4 [9,6] collapsed); "
              "batch(set 2 [4,8,3] collapsed)");
    EXPECT_EQ(all.next_stack, one_by_one.next_stack);
}

TEST(Stacks, UngroupAndRemove) {
    Catalog cat = with_photos(8);
    add_stack(cat, ids({1, 2}), true);
    add_stack(cat, ids({3, 4, 5}), true);
    add_stack(cat, ids({6, 7}));
    EXPECT_EQ(brief(ungroup_ops(cat, ids({4, 1, 8}))), "remove 1; remove 2");
    EXPECT_EQ(brief(ungroup_ops(cat, ids({8}))), "");
    EXPECT_EQ(brief(remove_from_stacks_ops(cat, ids({1}))), "remove 1");
    EXPECT_EQ(brief(remove_from_stacks_ops(cat, ids({4, 7}))), "set 2 [3,5] collapsed; remove 3");
    EXPECT_EQ(brief(remove_from_stacks_ops(cat, ids({3, 4}))), "remove 2");
}

TEST(Stacks, TopMoveAndSplit) {
    Catalog cat = with_photos(7);
    add_stack(cat, ids({1, 2, 3}), true);
    add_stack(cat, ids({4, 5, 6}));
    const struct {
        const char* what;
        std::string got;
        const char* ops;
    } rows[] = {
        {"top of the top", brief(set_top_ops(cat, PhotoId{1})), "none"},
        {"top of unstacked", brief(set_top_ops(cat, PhotoId{7})), "none"},
        {"top", brief(set_top_ops(cat, PhotoId{3})), "set 1 [3,1,2] collapsed"},
        {"move up", brief(move_in_stack_ops(cat, PhotoId{3}, -1)), "set 1 [1,3,2] collapsed"},
        {"move down", brief(move_in_stack_ops(cat, PhotoId{4}, 1)), "set 2 [5,4,6]"},
        {"far up", brief(move_in_stack_ops(cat, PhotoId{6}, INT64_MIN)), "set 2 [6,4,5]"},
        {"far down", brief(move_in_stack_ops(cat, PhotoId{4}, INT64_MAX)), "set 2 [5,6,4]"},
        {"in place", brief(move_in_stack_ops(cat, PhotoId{6}, 1)), "none"},
        {"zero step", brief(move_in_stack_ops(cat, PhotoId{5}, 0)), "none"},
        {"unstacked", brief(move_in_stack_ops(cat, PhotoId{7}, 1)), "none"},
        {"split top", brief(split_stack_ops(cat, PhotoId{1})), "none"},
        {"split unstacked", brief(split_stack_ops(cat, PhotoId{7})), "none"},
        {"split second", brief(split_stack_ops(cat, PhotoId{2})), "batch(remove 1; add 3 [2,3] collapsed)"},
        {"split last", brief(split_stack_ops(cat, PhotoId{6})), "batch(set 2 [4,5])"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.ops) << r.what;
}

TEST(Stacks, SetCollapsed) {
    Catalog cat = with_photos(4);
    const StackId a = add_stack(cat, ids({1, 2}), true);
    const StackId b = add_stack(cat, ids({3, 4}));
    EXPECT_EQ(brief(set_collapsed_ops(cat, {a, b, StackId{9}, b}, true)),
              "set 2 [3,4] collapsed; set 2 [3,4] collapsed");
    EXPECT_EQ(brief(set_collapsed_ops(cat, {a}, true)), "");
    EXPECT_EQ(brief(set_collapsed_ops(cat, {a, b}, false)), "set 1 [1,2]");
}

TEST(Stacks, Arrange) {
    // x = 1, y = 2, s1 = 3, s2 = 4.
    Catalog cat = with_photos(6);
    EXPECT_EQ(arrange_stacks(cat, ids({4, 1, 3})), ids({4, 1, 3}));  // no stacks: unchanged
    const StackId s = add_stack(cat, ids({3, 4}));
    const struct {
        bool collapsed;
        std::vector<PhotoId> list;
        std::vector<PhotoId> shown;
    } rows[] = {
        {false, ids({1, 4, 2, 3}), ids({1, 3, 4, 2})},    {true, ids({1, 4, 2, 3}), ids({1, 3, 2})},
        {true, ids({1, 4, 2}), ids({1, 4, 2})},           {false, ids({1, 4, 2}), ids({1, 4, 2})},
        {false, ids({4, 3, 4, 1, 1}), ids({3, 4, 1, 1})}, {false, {}, {}},
    };
    for (const auto& r : rows) {
        cat.stacks.at(s).collapsed = r.collapsed;
        EXPECT_EQ(arrange_stacks(cat, r.list), r.shown) << testing::id_list(r.list);
    }
}

// The same lists arranged with small ids and with ids far beyond the list's length (looked up in hash
// tables, not tables indexed by id): a damaged library's photo listed by two stacks stands in the last
// and shows with both.
TEST(Stacks, ArrangeWithSmallAndHugeIds) {
    for (const std::uint64_t base : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
        const auto at = [base](std::initializer_list<std::uint64_t> values) {
            std::vector<PhotoId> out;
            for (const std::uint64_t v : values) out.emplace_back(base + v);
            return out;
        };
        Catalog cat;
        add_stack(cat, at({3, 4, 5}));
        add_stack(cat, {});
        add_stack(cat, at({7, 5, 8}), true);
        const struct {
            std::vector<PhotoId> list;
            std::vector<PhotoId> shown;
        } rows[] = {
            {at({1, 4, 2, 3, 9}), at({1, 3, 4, 2, 9})},
            {at({8, 5, 4, 1}), at({5, 4, 5, 1})},  // 5, listed by both stacks, shows with each
            {at({4, 8, 3, 1}), at({3, 4, 8, 1})},
            {at({6, 7, 5, 7, 6}), at({6, 7, 6})},
            {at({2}), at({2})},
        };
        for (const auto& r : rows)
            EXPECT_EQ(arrange_stacks(cat, r.list), r.shown) << base << " " << testing::id_list(r.list);
    }
}

// A million-photo view with 30,000 stacks is arranged in one pass over the list that looks each photo up
// in a table by id: within a small multiple of a bare pass of one hash-set lookup per photo (a hash
// table of the members built and probed per photo took over five times that pass).
TEST(Stacks, ArrangeOfAMillionPhotosLooksUpByIndex) {
    constexpr std::uint64_t kPhotos = 1'000'000;
    constexpr std::uint64_t kStacks = 30'000;
    constexpr std::uint64_t kStackStep = 31;  // a stack of three photos every 31 ids
    constexpr double kTimesHashPass = 2.5;
    constexpr int kRounds = 7;
    Catalog cat;
    std::unordered_set<PhotoId> members;
    for (std::uint64_t k = 0; k < kStacks; ++k) {
        const std::uint64_t first = 1 + k * kStackStep;
        add_stack(cat, {PhotoId{first}, PhotoId{first + 1}, PhotoId{first + 2}}, k % 2 == 0);
        for (std::uint64_t i = 0; i < 3; ++i) members.insert(PhotoId{first + i});
    }
    // The view's order, as a sort by date gives it: ids in a scattered order.
    std::vector<PhotoId> list;
    list.reserve(kPhotos);
    for (std::uint64_t i = 0; i < kPhotos; ++i) list.emplace_back(1 + (i * 7919) % kPhotos);
    std::size_t in_stacks = 0;
    std::vector<PhotoId> shown;
    const auto [hash_ms, arrange_ms] = testing::best_ms_in_turns(
        kRounds,
        [&] {
            in_stacks = 0;
            for (const PhotoId id : list) in_stacks += members.contains(id) ? 1 : 0;
        },
        [&] { shown = arrange_stacks(cat, list); });
    ASSERT_EQ(in_stacks, 3 * kStacks);
    EXPECT_EQ(shown.size(), kPhotos - 2 * kStacks / 2);  // each collapsed stack shows one of its three
    std::printf("arrange: %.1f ms, one hash lookup per photo: %.1f ms\n", arrange_ms, hash_ms);
    // The sanitizers slow the arrangement's table walks about twice as much as the hash pass (2.0-2.1
    // times it against 1.0-1.3 without them), so the pace is checked only without them.
    if constexpr (!base::kSanitizerHeap) {
        EXPECT_LE(arrange_ms, kTimesHashPass * hash_ms);
    }
}

TEST(Stacks, AutoGroups) {
    Catalog cat;
    const char* captured[] = {
        "2024-05-17T10:00:00",  // 1
        "2024-05-17T10:00:30",  // 2
        "2024-05-17T10:01:00",  // 3: 30 s after 2
        "2024-05-17T10:05:00",  // 4
        "2024-05-17T10:05:00",  // 5: same second as 4
        "2024-05-17T10:05:10",  // 6: deleted
        "2024-05-17T10:05:20",  // 7: stacked
        nullptr,                // 8: no capture time
        "not a date",           // 9
        "2024-05-17T09:59:50",  // 10
    };
    for (const char* c : captured) {
        Photo& p = add_photo(cat);
        if (c != nullptr) p.captured = c;
        p.deleted = p.id == PhotoId{6};
    }
    add_stack(cat, ids({7, 1}));
    const std::vector<PhotoId> all = ids({9, 8, 7, 6, 5, 4, 3, 2, 10, 1, 5, 77});
    using Groups = std::vector<std::vector<PhotoId>>;
    EXPECT_EQ(auto_stack_groups(cat, all, 30.0), (Groups{ids({2, 3}), ids({4, 5})}));
    EXPECT_EQ(auto_stack_groups(cat, all, 29.0), (Groups{ids({4, 5})}));
    EXPECT_EQ(auto_stack_groups(cat, all, 300.0), (Groups{ids({10, 2, 3, 4, 5})}));
    EXPECT_EQ(auto_stack_groups(cat, all, -1.0), Groups{});
    EXPECT_EQ(auto_stack_groups(cat, all, std::nan("")), Groups{});
}

}  // namespace
}  // namespace vm::catalog

namespace vm::catalog {
namespace {

// The builders' results applied to the catalog pass its stack checks and leave what the command means.
TEST(Stacks, BuiltOperationsApply) {
    Catalog cat = with_photos(7);
    add_stack(cat, ids({1, 2}));
    add_stack(cat, ids({3, 4, 5}), true);
    std::optional<Op> group = group_ops(cat, PhotoId{6}, ids({2, 4}), false);
    ASSERT_TRUE(group);
    ASSERT_TRUE(cat.apply(std::move(*group)));
    ASSERT_EQ(cat.stacks.size(), 1U);
    EXPECT_EQ(cat.stacks.begin()->second.photos, ids({6, 2, 4, 1, 3, 5}));

    std::optional<Op> split = split_stack_ops(cat, PhotoId{1});
    ASSERT_TRUE(split);
    ASSERT_TRUE(cat.apply(std::move(*split)));
    ASSERT_EQ(cat.stacks.size(), 2U);
    EXPECT_EQ(cat.stacks.at(StackId{1}).photos, ids({6, 2, 4}));
    EXPECT_EQ(cat.stacks.rbegin()->second.photos, ids({1, 3, 5}));

    for (Op& op : remove_from_stacks_ops(cat, ids({6, 2, 3}))) ASSERT_TRUE(cat.apply(std::move(op)));
    ASSERT_EQ(cat.stacks.size(), 1U);
    EXPECT_EQ(cat.stacks.begin()->second.photos, ids({1, 5}));
    EXPECT_EQ(arrange_stacks(cat, ids({7, 5, 6, 1})), ids({7, 1, 5, 6}));
}

}  // namespace
}  // namespace vm::catalog
