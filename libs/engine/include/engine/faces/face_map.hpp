#pragma once
// The face index's map from face key to entry: open-addressed tables in 64 shards chosen by the key's
// hash. An insertion stores the entry in the table's own array (no node to allocate), and a table that
// fills up is doubled alone, so that growing the map moves a sixty-fourth of the faces at most.

#include <array>
#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace vm::engine::faces {

// A rectangle quantised to 1/10,000 of the photo: x0, y0, x1, y1.
using QuantRect = std::array<std::int32_t, 4>;

// A face: its photo and its quantised rectangle.
struct FaceKey {
    catalog::PhotoId photo;
    QuantRect rect{};
    friend bool operator==(const FaceKey&, const FaceKey&) = default;
};

struct FaceKeyHash {
    std::size_t operator()(const FaceKey& key) const noexcept;
};

// Embeddings are shared and never changed once made.
using Embedding = std::shared_ptr<const std::vector<float>>;

struct IndexEntry {
    Embedding embedding;
    QuantRect view{};
};

class FaceMap {
  public:
    static constexpr std::size_t kShards = 64;

    struct Item {
        FaceKey key;
        IndexEntry entry;
    };

  private:
    // One table: a tag byte per slot (0 for a free slot, else the hash's top bit set with 7 more of its
    // bits) beside the slots' items; linear probing, at most three quarters full.
    struct Table {
        std::vector<std::uint8_t> tags;
        std::vector<Item> items;
        std::size_t size = 0;
    };

  public:
    class const_iterator {
      public:
        using value_type = Item;
        using reference = const Item&;
        using pointer = const Item*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        const_iterator(const std::array<Table, kShards>* tables, std::size_t shard)
            : tables_(tables), shard_(shard) {
            settle();
        }
        reference operator*() const { return (*tables_)[shard_].items[slot_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            ++slot_;
            settle();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.shard_ == b.shard_ && (a.shard_ == kShards || a.slot_ == b.slot_);
        }

      private:
        // Moves on to the next taken slot, or to the end of the last table.
        void settle() {
            while (shard_ < kShards) {
                const std::vector<std::uint8_t>& tags = (*tables_)[shard_].tags;
                while (slot_ < tags.size() && tags[slot_] == 0) ++slot_;
                if (slot_ < tags.size()) return;
                ++shard_;
                slot_ = 0;
            }
        }
        const std::array<Table, kShards>* tables_ = nullptr;
        std::size_t shard_ = kShards;
        std::size_t slot_ = 0;
    };

    // The entry of `key`, made empty when the face had none.
    IndexEntry& operator[](const FaceKey& key);
    // The entry of `key`; none when the face has none.
    const IndexEntry* find(const FaceKey& key) const;
    bool contains(const FaceKey& key) const { return find(key) != nullptr; }
    // Asks the processor to bring in the slot where a look-up of `key` starts, so that a look-up made
    // a little later does not wait for memory.
    void prefetch(const FaceKey& key) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Makes room for `faces` faces in all, spread over the shards as the hash spreads them, so that
    // inserting up to that many doubles no table.
    void reserve(std::size_t faces);
    const_iterator begin() const { return {&tables_, 0}; }
    const_iterator end() const { return {&tables_, kShards}; }

  private:
    static void grow(Table& table, std::size_t slots);
    std::array<Table, kShards> tables_;
    std::size_t size_ = 0;
};

}  // namespace vm::engine::faces
