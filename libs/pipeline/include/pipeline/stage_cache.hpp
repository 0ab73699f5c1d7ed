#pragma once
// A view slot's cache of intermediate stage images (sampled image, lin image, local planes), keyed by the
// identity of the source image and the plan's stage keys, with an extension slot of any one type. It also
// keeps the last few dehaze airlights measured on the whole frame, by source identity and the key of what
// else the measure read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <pipeline/local.hpp>
#include <typeindex>
#include <vector>

namespace vm::pipeline {

struct CacheEntry {
    RgbPtr source;  // compared by identity, never by content
    RgbPtr sampled;
    std::uint64_t geometry_key = 0;
    std::uint64_t lin_key = 0;
    RgbPtr lin;
    Planes planes;
    RgbPtr finite = nullptr;  // the source with its NaN and infinite values made 0; null when it has none
};

class StageCache {
  public:
    explicit StageCache(std::size_t capacity) : capacity_(capacity) {}

    // The first (oldest) entry made from this very source image with this geometry key.
    std::optional<CacheEntry> lookup(const RgbPtr& source, std::uint64_t geometry_key) const;
    // The `finite` image of any entry made from this very source image (null: the source has no
    // non-finite value), or nothing when no entry is.
    std::optional<RgbPtr> finite_of(const RgbPtr& source) const;
    // Replaces any entry of the same source and geometry key, appends, and drops the oldest beyond capacity.
    void insert(CacheEntry entry);
    // Memory of the distinct images held: sampled, lin and finite copies at 12 bytes per pixel, the planes
    // (the five and the masks') at 4.
    std::uint64_t bytes() const;
    void clear();
    std::size_t size() const;

    // The airlight measured from this very source under `key`, or nothing.
    std::optional<float> airlight(const RgbPtr& source, std::uint64_t key) const;
    // Keeps a measured airlight; the oldest of more than `kAirlights` is dropped.
    void keep_airlight(const RgbPtr& source, std::uint64_t key, float value);
    // How many times `airlight` found one.
    std::uint64_t airlight_hits() const;
    static constexpr std::size_t kAirlights = 4;

    // The value of type T in the extension slot, made (replacing any other) when the slot holds none.
    template <class T>
    std::shared_ptr<T> extension() {
        std::lock_guard lock(ext_mutex_);
        if (ext_ && ext_type_ == std::type_index(typeid(T))) return std::static_pointer_cast<T>(ext_);
        auto v = std::make_shared<T>();
        ext_ = v;
        ext_type_ = std::type_index(typeid(T));
        return v;
    }
    template <class T>
    std::shared_ptr<T> peek_extension() const {
        std::lock_guard lock(ext_mutex_);
        if (ext_ && ext_type_ == std::type_index(typeid(T))) return std::static_pointer_cast<T>(ext_);
        return nullptr;
    }

  private:
    // A source is known by its owner (never expired while this holds it weakly), so a new image at the
    // address of a released one is not taken for it.
    struct Airlight {
        std::weak_ptr<const RgbImage> source;
        std::uint64_t key = 0;
        float value = 0.0f;
    };
    mutable std::mutex mutex_;
    std::vector<CacheEntry> entries_;
    std::vector<Airlight> airlights_;
    mutable std::uint64_t airlight_hits_ = 0;
    std::size_t capacity_;
    mutable std::mutex ext_mutex_;
    std::shared_ptr<void> ext_;
    std::type_index ext_type_{typeid(void)};
};

}  // namespace vm::pipeline
