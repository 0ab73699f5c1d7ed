#include "frame_signature.hpp"

#include <imgui.h>

#include <cstring>
#include <span>
#include <utility>

namespace vm::app {
namespace {

template <class T>
void put(std::vector<std::byte>& out, const T& value) {
    const auto* b = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), b, b + sizeof value);
}

template <class T>
void put_all(std::vector<std::byte>& out, std::span<const T> values) {
    const auto bytes = std::as_bytes(values);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

bool FrameSignature::same_as_kept(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                                  std::uint64_t texture_changes) {
    static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32), "vertices without padding");
    next_.clear();
    put(next_, framebuffer_width);
    put(next_, framebuffer_height);
    put(next_, texture_changes);
    put(next_, data.DisplayPos);
    put(next_, data.DisplaySize);
    put(next_, data.FramebufferScale);
    put(next_, data.CmdListsCount);
    bool callback = false;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        put(next_, list.VtxBuffer.Size);
        put_all(next_, std::span<const ImDrawVert>(list.VtxBuffer.Data,
                                                   static_cast<std::size_t>(list.VtxBuffer.Size)));
        put(next_, list.IdxBuffer.Size);
        put_all(next_, std::span<const ImDrawIdx>(list.IdxBuffer.Data,
                                                  static_cast<std::size_t>(list.IdxBuffer.Size)));
        put(next_, list.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            callback = callback || cmd.UserCallback != nullptr;
            put(next_, cmd.ClipRect);
            put(next_, cmd.TextureId);
            put(next_, cmd.VtxOffset);
            put(next_, cmd.IdxOffset);
            put(next_, cmd.ElemCount);
        }
    }
    if (kept_valid_ && !callback && next_ == kept_) return true;
    std::swap(kept_, next_);
    kept_valid_ = !callback;
    return false;
}

}  // namespace vm::app
