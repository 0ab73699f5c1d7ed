/*
 * Keeps the costly intermediate results of a merge so that a later or concurrent run with an equal
 * key need not make them again. Each public getter forwards to the slot of its stage, which
 * returns a kept value, waits for a making under way, or runs the caller's maker itself. Workers
 * share a making through a future and a count of interest, so it can go on for a waiter after the
 * worker that began it has lost interest. Failed makings are dropped before their result is
 * published, which lets a waiter look again.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <engine/merge/merge_cache.hpp>
#include <exception>
#include <future>
#include <system_error>

namespace vm::engine::merge {

namespace mg = ::vm::merge;

namespace {

// get compares errors with this text, so a maker must report a stop in exactly these words for a
// waiter to try again.
constexpr std::string_view kCancelled = "cancelled";
// While waiting, a worker asks `wanted` about once per step; a result ready within the first step
// is taken without asking.
constexpr auto kWaitStep = std::chrono::milliseconds(5);
// Values kept per stage: the frames of one set of photos; the brackets of an HDR panorama's positions
// with and without alignment; a registration with the settings before and after a change.
constexpr std::size_t kKeptFrames = 1;
constexpr std::size_t kKeptBrackets = 8;
constexpr std::size_t kKeptRegistrations = 2;

// The kept values of one stage, newest last, at most `keep` of them. An entry whose value is being
// made holds a future that its maker fulfils; `interest` counts the workers that want it.
template <class Key, class T>
class Slot {
  public:
    explicit Slot(std::size_t keep) : keep_(keep) {}

    Kept<T> get(const Key& key, const Maker<T>& make, const std::function<bool()>& wanted,
                std::atomic<std::uint64_t>& made) {
        for (;;) {
            std::unique_lock lock(mutex_);
            const auto found =
                std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
            // make_here takes over the held lock, so no other worker can add the same key between
            // this search and its insertion.
            if (found == entries_.end()) return make_here(lock, key, make, made);
            // The future and the counter are copied because the entry may be evicted or forgotten
            // once the lock is released.
            const std::shared_future<Kept<T>> result = found->result;
            const std::shared_ptr<std::atomic<int>> interest = found->interest;
            // From here the maker's `others` answers true, so the making outlives its own caller's
            // stop.
            interest->fetch_add(1);
            lock.unlock();
            bool gave_up = false;
            while (result.wait_for(kWaitStep) != std::future_status::ready)
                if (!wanted()) {
                    gave_up = true;
                    break;
                }
            interest->fetch_sub(1);
            if (gave_up) return base::unexpected(std::string(kCancelled));
            // Rethrows here when the maker threw.
            Kept<T> got = result.get();
            // Its maker stopped before this worker came to want it: make it again.
            if (!got && got.error() == kCancelled && wanted()) continue;
            return got;
        }
    }

  private:
    struct Entry {
        Key key;
        std::shared_future<Kept<T>> result;
        std::shared_ptr<std::atomic<int>> interest;
    };

    // Called with the lock held; registers the entry first, then makes the value with the lock
    // released, so other keys and waiters aren't blocked meanwhile.
    Kept<T> make_here(std::unique_lock<std::mutex>& lock, const Key& key, const Maker<T>& make,
                      std::atomic<std::uint64_t>& made) {
        std::promise<Kept<T>> promise;
        const std::shared_future<Kept<T>> result = promise.get_future().share();
        // Starts at 1 for the maker itself; a count above 1 therefore means somebody else is
        // waiting.
        auto interest = std::make_shared<std::atomic<int>>(1);
        entries_.push_back(Entry{key, result, interest});
        // Evicts by age of insertion, as hits don't reorder entries: with keep 2, a third key
        // drops the first. An entry still being made can go too; its waiters hold their own
        // future.
        if (entries_.size() > keep_) entries_.erase(entries_.begin());
        lock.unlock();
        made.fetch_add(1);
        const std::function<bool()> others = [&interest] { return interest->load() > 1; };
        Kept<T> value = base::unexpected(std::string(kCancelled));
        try {
            auto r = make(others);
            if (r)
                value = std::make_shared<const T>(std::move(*r));
            else
                value = base::unexpected(std::move(r.error()));
        } catch (...) {
            forget(interest);
            promise.set_exception(std::current_exception());
            throw;
        }
        interest->fetch_sub(1);
        // Forgetting comes before set_value: a waiter woken by a cancelled result would otherwise
        // find the same entry again.
        if (!value) forget(interest);
        promise.set_value(value);
        return value;
    }

    // Drops the entry of a failed making, so that the next worker tries again.
    void forget(const std::shared_ptr<std::atomic<int>>& interest) {
        std::lock_guard lock(mutex_);
        // Matches the counter's address, not the key, so a newer entry under an equal key stays.
        std::erase_if(entries_, [&](const Entry& e) { return e.interest == interest; });
    }

    // Guards entries_ only; makers run outside it.
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t keep_;
};

}  // namespace

struct MergeCache::Slots {
    Slot<FramesKey, std::vector<mg::Frame>> frames{kKeptFrames};
    Slot<BracketKey, mg::hdr::Aligned> brackets{kKeptBrackets};
    Slot<RegistrationKey, mg::pano::Registration> registrations{kKeptRegistrations};
    // Counts makings begun in all three slots, failed ones included.
    std::atomic<std::uint64_t> made{0};
};

// A failed query leaves size 0 or the default time instead of an error, so a missing file still
// gets a stamp.
FileStamp stamp(const std::string& path) {
    FileStamp s{path, 0, {}};
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) s.size = size;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (!ec) s.modified = modified;
    return s;
}

MergeCache::MergeCache() : slots_(std::make_unique<Slots>()) {}
MergeCache::~MergeCache() = default;

Kept<std::vector<mg::Frame>> MergeCache::frames(const FramesKey& key,
                                                const Maker<std::vector<mg::Frame>>& make,
                                                const std::function<bool()>& wanted) {
    return slots_->frames.get(key, make, wanted, slots_->made);
}

Kept<mg::hdr::Aligned> MergeCache::bracket(const BracketKey& key, const Maker<mg::hdr::Aligned>& make,
                                           const std::function<bool()>& wanted) {
    return slots_->brackets.get(key, make, wanted, slots_->made);
}

Kept<mg::pano::Registration> MergeCache::registration(const RegistrationKey& key,
                                                      const Maker<mg::pano::Registration>& make,
                                                      const std::function<bool()>& wanted) {
    return slots_->registrations.get(key, make, wanted, slots_->made);
}

std::uint64_t MergeCache::made() const {
    return slots_->made.load();
}

}  // namespace vm::engine::merge
