/*
 * Draws the interface a second time in a toolkit context of its own, which shares the window's
 * font atlas, and can paint the result in software without a renderer. The constructor copies the
 * window's style and turns the atlas into a texture. Each call of frame then takes over the
 * window's size, time, memory and window places, runs the draw function, converts the draw lists
 * to meshes and, when asked, paints them. The window context must be current on entry and is made
 * current again at the end.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/headless_view.hpp>
#include <ui/shell/viewport.hpp>

namespace vm::ui::shell {
namespace {

constexpr float kFallbackWidth = 1600.0f;
constexpr float kFallbackHeight = 1000.0f;
// The atlas's identifier when the toolkit gave it none (no renderer): an identifier no other texture has.
constexpr std::uint64_t kAtlasWithoutId = ~std::uint64_t{0};
constexpr unsigned kRedShift = 0, kGreenShift = 8, kBlueShift = 16, kAlphaShift = 24;
constexpr unsigned kByteMask = 0xFF;
constexpr unsigned kRound = 127;
constexpr unsigned kMax = 255;

std::uint64_t id_of(ImTextureID id) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id));
}

// The toolkit's colours are straight alpha; the painter's are premultiplied.
kit::softpaint::Vertex vertex_of(const ImDrawVert& v) {
    kit::softpaint::Vertex out{v.pos.x, v.pos.y, v.uv.x, v.uv.y, {}};
    const unsigned a = (v.col >> kAlphaShift) & kByteMask;
    const unsigned channel[3] = {(v.col >> kRedShift) & kByteMask, (v.col >> kGreenShift) & kByteMask,
                                 (v.col >> kBlueShift) & kByteMask};
    // Adding 127 before dividing by 255 rounds to the nearest value: channel 200 at alpha 128
    // gives (25600 + 127) / 255 = 100.
    for (int c = 0; c < 3; ++c) out.rgba[c] = static_cast<std::uint8_t>((channel[c] * a + kRound) / kMax);
    out.rgba[3] = static_cast<std::uint8_t>(a);
    return out;
}

// The frame's draw lists as meshes: one per draw command, holding the vertices it uses.
std::vector<kit::softpaint::Mesh> meshes_of(const ImDrawData* data, ImTextureID atlas,
                                            std::uint64_t atlas_id) {
    std::vector<kit::softpaint::Mesh> out;
    if (data == nullptr) return out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
            kit::softpaint::Mesh m;
            // Finds the span of vertices the command uses, so that the mesh copies only those.
            // Indices 4, 5, 6 with a vertex offset of 100 give lo 104 and hi 106: three vertices,
            // and the mesh's indices become 0, 1, 2.
            std::uint32_t lo = ~0U, hi = 0;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const std::uint32_t v = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // A command that points past the vertex buffer is dropped whole, before anything is
            // read through its indices.
            if (hi >= static_cast<std::uint32_t>(list->VtxBuffer.Size)) continue;
            m.vertices.reserve(hi - lo + 1);
            for (std::uint32_t v = lo; v <= hi; ++v)
                m.vertices.push_back(vertex_of(list->VtxBuffer[static_cast<int>(v)]));
            m.indices.reserve(cmd.ElemCount);
            for (unsigned i = 0; i < cmd.ElemCount; ++i)
                m.indices.push_back(list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset -
                                    lo);
            // The atlas handle may be null when there is no renderer, so it is compared as a
            // handle and replaced by the identifier under which its texture was stored.
            m.texture = cmd.TextureId == atlas ? atlas_id : id_of(cmd.TextureId);
            m.clip_min_x = cmd.ClipRect.x - data->DisplayPos.x;
            m.clip_min_y = cmd.ClipRect.y - data->DisplayPos.y;
            m.clip_max_x = cmd.ClipRect.z - data->DisplayPos.x;
            m.clip_max_y = cmd.ClipRect.w - data->DisplayPos.y;
            out.push_back(std::move(m));
        }
    }
    return out;
}

// The font atlas as a premultiplied texture.
kit::softpaint::TextureChanges atlas_texture(ImFontAtlas* atlas, std::uint64_t id) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    auto image = std::make_shared<kit::softpaint::Image>();
    if (pixels != nullptr && w > 0 && h > 0) {
        image->width = static_cast<std::uint32_t>(w);
        image->height = static_cast<std::uint32_t>(h);
        // The pixels belong to the atlas, so they are copied before being premultiplied; the
        // window's own texture data stays as it was.
        image->rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        for (std::size_t i = 0; i < image->rgba.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c)
                image->rgba[i + c] =
                    static_cast<std::uint8_t>((image->rgba[i + c] * image->rgba[i + 3] + kRound) / kMax);
    }
    kit::softpaint::TextureChanges changes;
    changes.set.emplace_back(
        id, kit::softpaint::ImageDelta{std::nullopt, std::move(image), kit::softpaint::Filter::Linear,
                                       kit::softpaint::Filter::Linear});
    return changes;
}

// The places, sizes, scroll positions and folding of the window context's windows, for those the
// current context has too.
void copy_windows(ImGuiContext* from) {
    for (ImGuiWindow* src : from->Windows) {
        // A window's ID is derived from its name, so the same window has the same ID in both
        // contexts. Windows this context has not created yet are skipped.
        ImGuiWindow* dst = ImGui::FindWindowByID(src->ID);
        if (dst == nullptr) continue;
        dst->Pos = src->Pos;
        dst->Size = src->Size;
        dst->SizeFull = src->SizeFull;
        dst->Scroll = src->Scroll;
        dst->ScrollTarget = src->ScrollTarget;
        dst->Collapsed = src->Collapsed;
    }
}

}  // namespace

HeadlessView::HeadlessView() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImGuiContext* window = ImGui::GetCurrentContext();
    // Taken by value before the new context exists, because GetStyle answers for whichever context
    // is current.
    const ImGuiStyle style = ImGui::GetStyle();  // the theme, as applied to the window
    context_ = std::make_unique<kit::toolkit::Context>(atlas);
    kit::input::InputFeed::configure_context();
    ImGui::GetStyle() = style;
    atlas_id_ = atlas->TexID != nullptr ? id_of(atlas->TexID) : kAtlasWithoutId;
    textures_.apply(atlas_texture(atlas, atlas_id_));
    ImGui::SetCurrentContext(window);
}

HeadlessView::~HeadlessView() = default;

void HeadlessView::run(const std::function<void()>& draw, float width, float height, float pixels_per_point,
                       double time) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
    // The step is the distance from this context's clock to the window's, which keeps the two
    // together. The toolkit needs a positive step, so a time that has not advanced, or has gone
    // back, counts as a sixtieth of a second.
    const double delta = time - ImGui::GetTime();
    io.DeltaTime = delta > 0.0 ? static_cast<float>(delta) : 1.0f / 60.0f;
    // The toolkit's mark for no mouse, so nothing is drawn as hovered.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    if (draw) draw();
    ImGui::Render();
    ++frames_;
    const auto px = headless::native_viewport_pixels(width, height, pixels_per_point);
    width_ = px ? px->first : 0;
    height_ = px ? px->second : 0;
    pixels_per_point_ = pixels_per_point;
    shapes_ = meshes_of(ImGui::GetDrawData(), io.Fonts->TexID, atlas_id_);
    textures_.apply({});  // no texture of the toolkit changes between frames
}

std::optional<base::expected<kit::softpaint::Image, std::string>> HeadlessView::frame(
    ImGuiContext* window, const std::function<void()>& draw, bool paint,
    const std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& outside) {
    ImGuiIO& wio = window->IO;
    float width = wio.DisplaySize.x;
    float height = wio.DisplaySize.y;
    // Written as negated comparisons so that a NaN size also takes the fallback.
    if (!(width >= 1.0f) || !(height >= 1.0f)) {
        width = kFallbackWidth;
        height = kFallbackHeight;
    }
    float density = wio.DisplayFramebufferScale.x;
    if (!std::isfinite(density) || !(density > 0.0f)) density = 1.0f;
    if (!headless::native_viewport_pixels(width, height, density)) {
        width = kFallbackWidth;
        height = kFallbackHeight;
        density = 1.0f;
    }
    const double time = window->Time;
    // Cloned before the switch below, since toolkit::memory() answers for the current context.
    kit::Memory memory = kit::toolkit::memory().clone();  // the window context is current here

    context_->make_current();
    // Done before the memory and window places are copied in, so that this empty run cannot alter
    // them.
    if (frames_ == 0) run({}, width, height, density, time);  // builds the context's fonts
    context_->memory() = std::move(memory);
    copy_windows(window);
    run(draw, width, height, density, time);
    // Stays empty when no painting was asked for; otherwise it holds the image or the painter's
    // error.
    std::optional<base::expected<kit::softpaint::Image, std::string>> picture;
    if (paint)
        picture = kit::softpaint::paint(shapes_, kit::softpaint::Layered(outside, textures_), width_, height_,
                                        pixels_per_point_, kBackground);
    ImGui::SetCurrentContext(window);
    return picture;
}

}  // namespace vm::ui::shell
