#pragma once
// The interface's font atlas built on a thread of its own while the library opens, so that the first
// frame finds its glyphs rasterised instead of rasterising them itself (about 20 ms, during which the
// first request of a client waits). The toolkit's headers stay in the source.

#include <thread>

struct ImFontAtlas;
struct ImGuiContext;

namespace vm::app {

class FontBuild {
  public:
    // Starts building `atlas`, whose fonts are installed; it is built on the calling thread when no
    // thread can be made. No GUI context is current until `wait`: the toolkit counts every allocation
    // on the current context, which the building thread must not share.
    explicit FontBuild(ImFontAtlas& atlas);
    ~FontBuild();
    FontBuild(const FontBuild&) = delete;
    FontBuild& operator=(const FontBuild&) = delete;

    // Waits until the atlas is built and makes the context that was current at the start current again.
    void wait();

  private:
    ImGuiContext* parked_ = nullptr;
    std::thread thread_;
    bool waited_ = false;
};

}  // namespace vm::app
