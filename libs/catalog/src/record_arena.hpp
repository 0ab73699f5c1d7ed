// Memory for the records read from one snapshot, in large blocks of ordinary pages. The blocks are not
// marked for huge pages: on a virtual machine whose free 2 MiB blocks go back to the host, the first
// touch of a huge page cost two to four times as much per byte as that of 4 KiB pages (2 GiB in
// 1.4-2.8 s against 0.7 s), and the records of a million-photo library fill 2 GB. Records are carved in order
// from a run of memory of the thread that makes them (no lock per record) and are never given back one by
// one: the blocks go back to the system when the reader and every record made here are gone, so a record
// freed early (replaced by a change) keeps its bytes until then, at most the size of the snapshot's records.
//
//   RecordArena* arena = RecordArena::make();
//   std::shared_ptr<Photo> p = arena->make_shared<Photo>(std::move(read));   // any thread
//   arena->release();   // the maker's hold; the records keep the blocks alive
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace vm::catalog::detail {

class RecordArena {
  public:
    static RecordArena* make();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // Gives back one hold: the maker's, or one record's. The last hold frees the blocks.
    void release() noexcept;

    // Hands out memory of the arena and frees nothing itself: deallocate gives back the hold
    // taken by allocate.
    template <class T>
    struct Allocator {
        using value_type = T;
        RecordArena* arena;
        explicit Allocator(RecordArena* a) noexcept : arena(a) {}
        template <class U>
        Allocator(const Allocator<U>& o) noexcept : arena(o.arena) {}  // NOLINT(google-explicit-constructor)
        T* allocate(std::size_t n) {
            static_assert(alignof(T) <= alignof(std::max_align_t));
            return static_cast<T*>(arena->carve(n * sizeof(T)));
        }
        void deallocate(T*, std::size_t) noexcept { arena->release(); }
        template <class U>
        bool operator==(const Allocator<U>& o) const noexcept {
            return arena == o.arena;
        }
    };

    // A shared record whose memory, use counts included, is carved from the arena.
    template <class T, class... Args>
    std::shared_ptr<T> make_shared(Args&&... args) {
        return std::allocate_shared<T>(Allocator<T>(this), std::forward<Args>(args)...);
    }

    // `bytes` aligned as std::max_align_t from the calling thread's run, taking a hold on the arena.
    void* carve(std::size_t bytes);

  private:
    struct Blocks;
    RecordArena();
    ~RecordArena();

    std::atomic<std::size_t> holds_{1};
    std::uint64_t serial_;
    std::unique_ptr<Blocks> blocks_;
};

}  // namespace vm::catalog::detail
