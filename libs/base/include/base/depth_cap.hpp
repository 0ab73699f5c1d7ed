#pragma once
// The nesting depth of a recursive-descent parser of outside text, capped so that no input can run the
// stack out. With a cap of N, N values nested in one another parse and a value inside the innermost of
// them is refused.
//
//   base::DepthCap depth_{kMaxDepth};
//   Result value() {
//       return depth_.nest([&] { return value_inner(); }, [&] { return fail("nested too deeply"); });
//   }

#include <cstddef>
#include <utility>

namespace vm::base {

class DepthCap {
  public:
    explicit constexpr DepthCap(std::size_t cap) noexcept : cap_(cap) {}

    // Runs `body` one level deeper and returns what it returns, or returns what `refuse` returns when
    // the cap's levels are already open. The level closes however `body` ends, a throw included.
    template <class Body, class Refuse>
    auto nest(Body&& body, Refuse&& refuse) -> decltype(std::forward<Body>(body)()) {
        if (depth_ >= cap_) return std::forward<Refuse>(refuse)();
        const Level level(depth_);
        return std::forward<Body>(body)();
    }

    // The levels open now.
    std::size_t depth() const noexcept { return depth_; }

  private:
    class Level {
      public:
        explicit Level(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        ~Level() { --depth_; }

      private:
        std::size_t& depth_;
    };

    std::size_t cap_;
    std::size_t depth_ = 0;
};

}  // namespace vm::base
