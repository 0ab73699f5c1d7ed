// The heap bytes the catalog's records take: each photo record with its texts, lists and map node, every
// develop settings value the records hold counted once however many records share it, and the albums and
// stacks. A tally follows the catalog's applies change by change, so that reading it costs nothing at a
// million photos; it is made by one walk over the records the first time it is read.
//
//   std::uint64_t bytes = catalog.held_bytes();   // the first read walks the records, later ones do not
#pragma once

#include <catalog/model.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace vm::catalog {

class Catalog;

// The bytes the C library's heap takes for a block of `bytes`: its header, rounded up to its alignment.
std::uint64_t heap_block(std::size_t bytes) noexcept;

// The heap bytes of one photo record without the develop settings it holds: the record and its handle's
// count block, its texts and lists beyond the record's own room, and its node in the photo map.
std::uint64_t record_bytes(const Photo& photo) noexcept;

// The heap bytes of one develop settings value and its handle's count block.
std::uint64_t settings_bytes(const DevelopSettings& settings) noexcept;

struct Op;  // catalog/op.hpp

// The heap bytes an operation holds beyond its own room: a batch's list and its members', the records of
// photos it adds, the metadata it sets. Walks the operation.
std::uint64_t op_bytes(const Op& op) noexcept;

class HeldBytes {
  public:
    HeldBytes() = default;
    // A copy of a catalog starts without a tally: it makes its own when it is read.
    HeldBytes(const HeldBytes&) noexcept {}
    HeldBytes& operator=(const HeldBytes&) noexcept {
        drop();
        return *this;
    }
    HeldBytes(HeldBytes&&) noexcept = default;
    HeldBytes& operator=(HeldBytes&&) noexcept = default;

    bool made() const noexcept { return made_; }
    // The photo records' and their settings' bytes; made() must hold.
    std::uint64_t photo_bytes() const noexcept { return records_ + settings_; }
    // Walks every photo record of the catalog.
    void make(const Catalog& catalog);
    // Forgets the tally; the next read makes it again.
    void drop() noexcept;
    // A record the catalog takes in or gives up.
    void take(const Photo& photo);
    void leave(const Photo& photo);
    // Within an apply: the record of `id` is about to change, be added or be removed. Its bytes as they
    // are leave the tally the first time in the apply; settle() takes every record so named as it is then.
    void before_change(const Catalog& catalog, PhotoId id);
    void settle(const Catalog& catalog);

  private:
    void take_settings(const SettingsHandle& s);
    void leave_settings(const SettingsHandle& s);

    bool made_ = false;
    std::uint64_t records_ = 0;
    std::uint64_t settings_ = 0;
    // Every settings value the records hold, with how many times they hold it.
    std::unordered_map<const DevelopSettings*, std::uint64_t> settings_held_;
    // The records named by before_change since the last settle().
    std::unordered_set<std::uint64_t> changing_;
};

}  // namespace vm::catalog
