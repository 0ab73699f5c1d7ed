#pragma once
// Typed keyed memory: values of any copyable type kept under a 64-bit key, one value per (type, key).
// Each GUI context owns one (toolkit.hpp); a headless view starts from a clone of the window's.

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

namespace vm::ui::kit {

// FNV-1a of a text: the key of a value named by text, such as "vm-registry".
constexpr std::uint64_t memory_key(std::string_view name) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

class Memory {
  public:
    Memory() = default;
    Memory(Memory&&) noexcept = default;
    Memory& operator=(Memory&&) noexcept = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // A deep copy: every value copied.
    Memory clone() const {
        Memory m;
        for (const auto& [key, slot] : slots_) m.slots_.emplace(key, slot->clone());
        return m;
    }

    // The value of type T under `key`, or null.
    template <typename T>
    T* find(std::uint64_t key) {
        const auto it = slots_.find({type_tag<T>(), key});
        return it == slots_.end() ? nullptr : &static_cast<Typed<T>*>(it->second.get())->value;
    }
    // The value of type T under `key`, made from T{} when missing.
    template <typename T>
    T& get_or_default(std::uint64_t key) {
        auto& slot = slots_[{type_tag<T>(), key}];
        if (!slot) slot = std::make_unique<Typed<T>>();
        return static_cast<Typed<T>*>(slot.get())->value;
    }
    // Stores `value` under `key`, replacing a value of the same type.
    template <typename T>
    void insert(std::uint64_t key, T value) {
        get_or_default<T>(key) = std::move(value);
    }
    std::size_t size() const noexcept { return slots_.size(); }

  private:
    struct Slot {
        virtual ~Slot() = default;
        virtual std::unique_ptr<Slot> clone() const = 0;
    };
    template <typename T>
    struct Typed final : Slot {
        T value{};
        std::unique_ptr<Slot> clone() const override {
            auto copy = std::make_unique<Typed<T>>();
            copy->value = value;
            return copy;
        }
    };
    // One distinct address per type.
    template <typename T>
    static const void* type_tag() noexcept {
        static const char tag = 0;
        return &tag;
    }
    std::map<std::pair<const void*, std::uint64_t>, std::unique_ptr<Slot>> slots_;
};

}  // namespace vm::ui::kit
