// Stacks: the stack of a photo, the stack index, the display order of a photo list that keeps stacks
// together, the grouping of photos by capture time, and the builders of the operations behind every
// stack command. The builders only read the catalog, except that a builder that makes a new stack takes
// its identifier from the catalog's counter while it builds, even when the caller then drops the result.
#pragma once

#include <catalog/catalog.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::catalog {

struct Op;

// Where a photo sits: its stack and its position in that stack's photo list.
struct StackPlace {
    StackId stack;
    std::size_t position = 0;
    friend bool operator==(const StackPlace&, const StackPlace&) = default;
};
using StackIndex = std::unordered_map<PhotoId, StackPlace>;

// The stack with that id, or null.
const Stack* stack(const Catalog& catalog, StackId id);
// The stack of a photo: the first stack, by id, that holds it; or null.
const Stack* stack_of(const Catalog& catalog, PhotoId photo);
// Every member of every stack; a photo listed by several stacks keeps its entry of the last one.
StackIndex stack_index(const Catalog& catalog);
// The stack of every member of a stack, as stack_of gives it: the first stack, by id, that holds it.
using FirstStacks = std::unordered_map<PhotoId, StackId>;
FirstStacks first_stacks(const Catalog& catalog);

// Groups the top and the other photos, with the other members of every stack they touch, into one stack:
// none when fewer than two photos of the catalog remain or the top names no photo.
std::optional<Op> group_ops(Catalog& catalog, PhotoId top, const std::vector<PhotoId>& others,
                            bool collapsed);
// group_ops of each non-empty group with its first photo as the top, all against the catalog as it
// stands (none applied in between), in the groups' order; groups that make no stack give nothing.
std::vector<Op> group_each_ops(Catalog& catalog, const std::vector<std::vector<PhotoId>>& groups,
                               bool collapsed);
// group_ops with a collapsed stack (a merged photo stacked with its sources).
std::optional<Op> stack_with_ops(Catalog& catalog, PhotoId top, const std::vector<PhotoId>& others);
// One removal per stack, by id, that holds any of the photos.
std::vector<Op> ungroup_ops(const Catalog& catalog, const std::vector<PhotoId>& photos);
// Takes the photos out of their stacks; a stack left with fewer than two photos is removed.
std::vector<Op> remove_from_stacks_ops(const Catalog& catalog, const std::vector<PhotoId>& photos);
// Makes the photo the top of its stack; none when it has no stack or already is its top.
std::optional<Op> set_top_ops(const Catalog& catalog, PhotoId photo);
// Moves the photo by `step` places in its stack, clamped to the ends; none when it does not move.
std::optional<Op> move_in_stack_ops(const Catalog& catalog, PhotoId photo, std::int64_t step);
// The photo and those after it leave the stack and form a new one when they are two or more.
std::optional<Op> split_stack_ops(Catalog& catalog, PhotoId photo);
// A SetStack for every given stack whose collapsed flag differs from the wanted one.
std::vector<Op> set_collapsed_ops(const Catalog& catalog, const std::vector<StackId>& stacks, bool collapsed);

// The display order of a filtered and sorted list: each stack once, at the place of its first photo in the
// list, top first; a collapsed stack by its first member present in the list.
std::vector<PhotoId> arrange_stacks(const Catalog& catalog, const std::vector<PhotoId>& ids);

// The catalog's stacks read once for arrange_stacks, for lists arranged again and again while the stacks
// stay as they were (the photo records may change: a member no list holds is left out as before).
class StackArrangement {
  public:
    // `list_photos`: the length of the list to be arranged, when it is known and may be longer than the
    // catalog's photos (a test's catalog of stacks alone, say); the slots are kept by id while the largest
    // member's id is near the longer of the two.
    explicit StackArrangement(const Catalog& catalog, std::size_t list_photos = 0);
    // arrange_stacks over the stacks as they were read.
    std::vector<PhotoId> arrange(const std::vector<PhotoId>& ids) const;

  private:
    // One stack with members: its members in `members_` from `begin` to `end`.
    struct Run {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool collapsed = false;
    };
    // 1 + the index in `runs_` of the stack a member stands in (the last that lists it), 0 for a photo in
    // none.
    std::size_t slot(PhotoId p) const;
    template <class Given>
    std::vector<PhotoId> gather(const std::vector<PhotoId>& ids, const Given& given) const;

    std::vector<PhotoId> members_;
    std::vector<Run> runs_;  // in stack id order
    std::uint64_t largest_ = 0;
    // The slots by id while the largest member's id is near the catalog's size, else by hash.
    bool dense_ = false;
    std::vector<std::uint32_t> dense_slots_;
    std::unordered_map<PhotoId, std::size_t> hashed_slots_;
};

// Groups of at least two unstacked, undeleted, dated photos whose consecutive capture times lie at most
// `gap` seconds apart; groups in chronological order, each in capture order.
std::vector<std::vector<PhotoId>> auto_stack_groups(const Catalog& catalog, const std::vector<PhotoId>& ids,
                                                    double gap);

}  // namespace vm::catalog
