#pragma once
// The states the engine's areas keep on a session, one of each type, each made on first use: the session
// holds them without seeing their types. They end in the reverse of the order they were made in.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vm::engine {

class AreaStates {
  public:
    AreaStates() = default;
    AreaStates(const AreaStates&) = delete;
    AreaStates& operator=(const AreaStates&) = delete;
    ~AreaStates() {
        while (!held_.empty()) held_.pop_back();
    }

    // The state of type T, made on first use.
    template <class T>
    T& get() {
        if (T* made = find<T>()) return *made;
        auto made = std::make_unique<T>();
        T& kept = *made;
        put(std::move(made));
        return kept;
    }
    // The state of type T if it has been made, else null.
    template <class T>
    T* find() const {
        for (const auto& held : held_)
            if (held.type == typeid(T)) return static_cast<T*>(held.state.get());
        return nullptr;
    }
    // Makes `state` the state of type T, in place of any made before; null: none is held until next used.
    template <class T>
    void put(std::unique_ptr<T> state) {
        for (auto held = held_.begin(); held != held_.end(); ++held) {
            if (held->type != typeid(T)) continue;
            if (state)
                held->state = owned(std::move(state));
            else
                held_.erase(held);
            return;
        }
        if (state) held_.push_back({std::type_index(typeid(T)), owned(std::move(state))});
    }

  private:
    using Owned = std::unique_ptr<void, void (*)(void*)>;
    struct Held {
        std::type_index type;
        Owned state;
    };
    template <class T>
    static Owned owned(std::unique_ptr<T> state) {
        return Owned(state.release(), [](void* p) { delete static_cast<T*>(p); });
    }
    std::vector<Held> held_;
};

}  // namespace vm::engine
