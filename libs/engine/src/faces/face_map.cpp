/*
 * Keeps face entries in open-addressed tables, one per shard, each a byte array of tags beside an
 * array of items. A key's mixed hash picks the table, the first slot and the tag; a look-up walks
 * from that slot to the next empty one and compares whole keys only where the tags agree.
 * Insertion keeps a table at most three quarters full, so a walk meets an empty slot and ends.
 * Growing a table moves its items, which invalidates pointers and references into it.
 */
#include <base/avalanche.hpp>
#include <engine/faces/face_map.hpp>
#include <functional>
#include <utility>

namespace vm::engine::faces {

namespace {

constexpr std::size_t kMinSlots = 16;
constexpr unsigned kShardBits = 6;
static_assert(std::size_t{1} << kShardBits == FaceMap::kShards);
// 64 - 6 - 7 = 51, so the tag is bits 51 to 57 of the hash.
constexpr unsigned kTagShift = 64 - kShardBits - 7;  // the 7 bits below the shard's
// Set in every stored tag, so that a tag of 0 can only mean an empty slot.
constexpr std::uint8_t kTaken = 0x80;
constexpr std::uint8_t kTagBits = 0x7f;
// A shard's share of a reserve is its even share with a quarter more and a few spare, for the spread.
constexpr std::size_t kSpareFaces = 16;

// The key's hash with every bit of it stirred into every other, so that its top bits choose the shard,
// the 7 below them the tag and its low bits the slot.
std::uint64_t mixed(const FaceKey& key) {
    return base::avalanche(FaceKeyHash{}(key));
}

std::size_t shard_of(std::uint64_t h) {
    return static_cast<std::size_t>(h >> (64 - kShardBits));
}

std::uint8_t tag_of(std::uint64_t h) {
    return static_cast<std::uint8_t>(kTaken | ((h >> kTagShift) & kTagBits));
}

// Whether `faces` faces fit in `slots` slots, at most three quarters full.
bool fits(std::size_t faces, std::size_t slots) {
    return faces * 4 <= slots * 3;
}

// Doubles from 16, as the slot masks need a power of two: 12 faces fit in 16 slots (48 <= 48), 13
// need 32 (52 > 48).
std::size_t slots_for(std::size_t faces) {
    std::size_t slots = kMinSlots;
    while (!fits(faces, slots)) slots *= 2;
    return slots;
}

}  // namespace

std::size_t FaceKeyHash::operator()(const FaceKey& key) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(key.photo.value);
    for (const std::int32_t v : key.rect) {
        h ^= std::hash<std::int32_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

void FaceMap::grow(Table& table, std::size_t slots) {
    std::vector<std::uint8_t> tags(slots, 0);
    std::vector<Item> items(slots);
    const std::size_t mask = slots - 1;
    // The keys held are already distinct, so each item goes to the first empty slot from its own
    // start, with no key compared.
    for (std::size_t i = 0; i < table.tags.size(); ++i) {
        if (table.tags[i] == 0) continue;
        std::size_t at = static_cast<std::size_t>(mixed(table.items[i].key)) & mask;
        while (tags[at] != 0) at = (at + 1) & mask;
        tags[at] = table.tags[i];
        items[at] = std::move(table.items[i]);
    }
    table.tags = std::move(tags);
    table.items = std::move(items);
}

IndexEntry& FaceMap::operator[](const FaceKey& key) {
    const std::uint64_t h = mixed(key);
    Table& table = tables_[shard_of(h)];
    const std::uint8_t tag = tag_of(h);
    std::size_t mask = table.tags.size() - 1;
    std::size_t at = static_cast<std::size_t>(h) & mask;
    // A table without slots has wrapped the mask above to all ones; its size is 0, so nothing is
    // read through it.
    if (table.size > 0)
        for (; table.tags[at] != 0; at = (at + 1) & mask)
            if (table.tags[at] == tag && table.items[at].key == key) return table.items[at].entry;
    // The key is new. A grown table has a new mask and new arrays, so the empty slot found above
    // no longer holds and the walk starts over.
    if (!fits(table.size + 1, table.tags.size())) {
        grow(table, slots_for(table.size + 1));
        mask = table.tags.size() - 1;
        for (at = static_cast<std::size_t>(h) & mask; table.tags[at] != 0;) at = (at + 1) & mask;
    }
    table.tags[at] = tag;
    table.items[at].key = key;
    ++table.size;
    ++size_;
    return table.items[at].entry;
}

const IndexEntry* FaceMap::find(const FaceKey& key) const {
    const std::uint64_t h = mixed(key);
    const Table& table = tables_[shard_of(h)];
    if (table.size == 0) return nullptr;
    const std::uint8_t tag = tag_of(h);
    const std::size_t mask = table.tags.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(h) & mask; table.tags[at] != 0; at = (at + 1) & mask)
        if (table.tags[at] == tag && table.items[at].key == key) return &table.items[at].entry;
    return nullptr;
}

void FaceMap::prefetch(const FaceKey& key) const {
    const std::uint64_t h = mixed(key);
    const Table& table = tables_[shard_of(h)];
    if (table.tags.empty()) return;
    const std::size_t at = static_cast<std::size_t>(h) & (table.tags.size() - 1);
    __builtin_prefetch(&table.tags[at]);
    __builtin_prefetch(&table.items[at]);
}

void FaceMap::clear() {
    for (Table& table : tables_) table = Table{};
    size_ = 0;
}

void FaceMap::reserve(std::size_t faces) {
    const std::size_t share = faces / kShards;
    // For 64000 faces the share is 1000, the target 1000 + 250 + 16 = 1266, and each table gets
    // 2048 slots.
    const std::size_t slots = slots_for(share + share / 4 + kSpareFaces);
    for (Table& table : tables_)
        if (table.tags.size() < slots) grow(table, slots);
}

}  // namespace vm::engine::faces
