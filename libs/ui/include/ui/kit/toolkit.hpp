#pragma once
// One GUI context of the toolkit (Dear ImGui) with the keyed memory that belongs to it. The toolkit's
// own headers stay out of this one: callers that draw include them in their sources.

#include <ui/kit/memory.hpp>

struct ImGuiContext;
struct ImFontAtlas;

namespace vm::ui::kit::toolkit {

// Logical size of a frame when no window gives one.
inline constexpr float kDefaultWidth = 1600.0f;
inline constexpr float kDefaultHeight = 1000.0f;

class Context {
  public:
    // A context drawing with `atlas` (shared, owned by the caller) and a memory of its own; it writes
    // no settings or log file of the toolkit. It becomes the current context.
    explicit Context(ImFontAtlas* atlas, Memory memory = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ImGuiContext* get() const noexcept { return ctx_; }
    Memory& memory() noexcept { return memory_; }
    void make_current() const;

  private:
    ImGuiContext* ctx_ = nullptr;
    Memory memory_;
};

// The memory of the current context (made by a Context).
Memory& memory();

// Makes `ctx` current for the scope and restores the previous context after it.
class CurrentScope {
  public:
    explicit CurrentScope(ImGuiContext* ctx);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

  private:
    ImGuiContext* previous_;
};

}  // namespace vm::ui::kit::toolkit
