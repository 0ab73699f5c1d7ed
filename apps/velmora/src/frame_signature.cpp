/*
 * Compares a frame's draw lists with those of the frame kept and returns the box of pixels that
 * may differ. changed_since_kept copies the frame into next_, settles the cases that need a whole
 * repaint, then goes through the lists pair by pair and joins the boxes of differing triangles and
 * of triangles with changed textures. Only when something changed are next_ and kept_ swapped, so
 * kept_ stays the frame that the last reported change led to.
 */
#include "frame_signature.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace vm::app {
namespace {

using Command = FrameSignature::Command;
using List = FrameSignature::List;

// Vertices are compared byte by byte.
static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32), "vertices without padding");

// Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different, which costs
// at most a needless repaint.
bool same_vec2(const ImVec2& a, const ImVec2& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The scissor box is left out because it follows from the clip rectangle, display position, scale
// and framebuffer height, and the last three are known to be equal before lists are compared.
bool same_command(const Command& a, const Command& b) {
    return std::memcmp(&a.clip, &b.clip, sizeof a.clip) == 0 && a.texture == b.texture &&
           a.vertex_offset == b.vertex_offset && a.index_offset == b.index_offset && a.count == b.count;
}

bool same_list(const List& a, const List& b) {
    // The sizes must be compared first: the byte comparisons below use the lengths of `a` for both
    // lists.
    return a.vertices.size() == b.vertices.size() && a.indices.size() == b.indices.size() &&
           a.commands.size() == b.commands.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0 &&
           std::memcmp(a.indices.data(), b.indices.data(), a.indices.size() * sizeof(ImDrawIdx)) == 0 &&
           std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(), same_command);
}

// A list's triangles in the order they are painted: the command and the triangle's first index in it.
struct Triangle {
    std::size_t command;
    unsigned first;
};

std::vector<Triangle> triangles_of(const List& list) {
    std::vector<Triangle> out;
    // Indices that don't fill a triangle are dropped: a count of 7 gives triangles starting at 0
    // and 3.
    for (std::size_t c = 0; c < list.commands.size(); ++c)
        for (unsigned i = 0; i + 3 <= list.commands[c].count; i += 3) out.push_back({c, i});
    return out;
}

const ImDrawVert& vertex(const List& list, const Triangle& t, unsigned corner) {
    const Command& c = list.commands[t.command];
    // With index offset 6, first 3 and corner 1 this reads index 10; if that holds 4 and the
    // vertex offset is 100, the corner is vertex 104.
    return list.vertices[c.vertex_offset + list.indices[c.index_offset + t.first + corner]];
}

// Triangles paint alike when they have the same corners, clip rectangle and texture.
bool same_triangle(const List& a, const Triangle& ta, const List& b, const Triangle& tb) {
    const Command& ca = a.commands[ta.command];
    const Command& cb = b.commands[tb.command];
    if (std::memcmp(&ca.clip, &cb.clip, sizeof ca.clip) != 0 || ca.texture != cb.texture) return false;
    // Corners are compared as resolved vertices, not as index values, so a triangle that only
    // moved within the buffers still matches.
    for (unsigned k = 0; k < 3; ++k)
        if (std::memcmp(&vertex(a, ta, k), &vertex(b, tb, k), sizeof(ImDrawVert)) != 0) return false;
    return true;
}

// The pixels whose centres may lie in the triangle, within its command's scissor box.
PixelBox painted_box(const List& list, const Triangle& t, const ImVec2& off, const ImVec2& scale) {
    ImVec2 lo = vertex(list, t, 0).pos;
    ImVec2 hi = lo;
    for (unsigned k = 1; k < 3; ++k) {
        const ImVec2 p = vertex(list, t, k).pos;
        lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
        hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
    }
    // The upper edges are exclusive, hence the added 1: corners from 10.2 to 12.0 pixels give
    // columns 10 to 13, that is 10, 11 and 12.
    const PixelBox corners{static_cast<int>(std::floor((lo.x - off.x) * scale.x)),
                           static_cast<int>(std::floor((lo.y - off.y) * scale.y)),
                           static_cast<int>(std::floor((hi.x - off.x) * scale.x)) + 1,
                           static_cast<int>(std::floor((hi.y - off.y) * scale.y)) + 1};
    // A triangle wholly outside its scissor box gives an empty box here, which join then ignores.
    return list.commands[t.command].scissor.meet(corners);
}

// The pixels where `list` paints with one of `textures`.
PixelBox textured_box(const List& list, std::span<const std::uint64_t> textures, const ImVec2& off,
                      const ImVec2& scale) {
    PixelBox box;
    const std::vector<Triangle> all = triangles_of(list);
    for (const Triangle& t : all) {
        const auto id =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(list.commands[t.command].texture));
        if (std::find(textures.begin(), textures.end(), id) != textures.end())
            box = box.join(painted_box(list, t, off, scale));
    }
    return box;
}

// The pixels where list `now` may paint otherwise than list `was`: its triangles between those both
// begin with alike and those both end with alike, in either list.
PixelBox changed_box(const List* was, const List* now, const ImVec2& off, const ImVec2& scale) {
    // A missing list counts as one without triangles, so the whole of the other list is taken as
    // changed.
    const std::vector<Triangle> a = was != nullptr ? triangles_of(*was) : std::vector<Triangle>{};
    const std::vector<Triangle> b = now != nullptr ? triangles_of(*now) : std::vector<Triangle>{};
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && same_triangle(*was, a[head], *now, b[head])) ++head;
    std::size_t tail = 0;
    // The tail may only use triangles the head left over, or repeated ones would be counted twice.
    // From A B C to A X B C the head is 1 and the tail 2, which leaves just X.
    while (tail < a.size() - head && tail < b.size() - head &&
           same_triangle(*was, a[a.size() - 1 - tail], *now, b[b.size() - 1 - tail]))
        ++tail;
    PixelBox box;
    // Both frames count: where an old triangle vanished, whatever lay beneath it has to be painted
    // again.
    for (std::size_t i = head; i < a.size() - tail; ++i) box = box.join(painted_box(*was, a[i], off, scale));
    for (std::size_t i = head; i < b.size() - tail; ++i) box = box.join(painted_box(*now, b[i], off, scale));
    return box;
}

}  // namespace

std::optional<PixelBox> FrameSignature::changed_since_kept(const ImDrawData& data, int framebuffer_width,
                                                           int framebuffer_height,
                                                           std::uint64_t texture_changes,
                                                           std::span<const std::uint64_t> textures_changed) {
    next_.width = framebuffer_width;
    next_.height = framebuffer_height;
    next_.texture_changes = texture_changes;
    next_.display_pos = data.DisplayPos;
    next_.display_size = data.DisplaySize;
    next_.scale = data.FramebufferScale;
    // After a swap next_ holds the lists of an earlier frame, so resizing and assigning can reuse
    // their buffers.
    next_.lists.resize(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)));
    bool callback = false;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& from = *data.CmdLists[l];
        List& list = next_.lists[static_cast<std::size_t>(l)];
        list.vertices.assign(from.VtxBuffer.begin(), from.VtxBuffer.end());
        list.indices.assign(from.IdxBuffer.begin(), from.IdxBuffer.end());
        list.commands.clear();
        for (const ImDrawCmd& cmd : from.CmdBuffer) {
            callback = callback || cmd.UserCallback != nullptr;
            list.commands.push_back(Command{cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset,
                                            cmd.ElemCount, scissor_of(cmd, data, framebuffer_height)});
        }
    }
    // A frame with a callback is kept as invalid, so the frame after it is reported whole as well.
    next_.valid = !callback;
    const PixelBox whole{0, 0, framebuffer_width, framebuffer_height};
    std::optional<PixelBox> changed;
    // A changed texture count forces a whole repaint only when no texture is named; otherwise the
    // named ones are located list by list below.
    if (!kept_.valid || callback || kept_.width != next_.width || kept_.height != next_.height ||
        (kept_.texture_changes != next_.texture_changes && textures_changed.empty()) ||
        !same_vec2(kept_.display_pos, next_.display_pos) ||
        !same_vec2(kept_.display_size, next_.display_size) || !same_vec2(kept_.scale, next_.scale)) {
        changed = whole;
    } else {
        // Lists are painted in order over one another: where no differing triangle paints, in the frame
        // kept or in this one, every pixel is painted by the same triangles as before.
        PixelBox box;
        // Going up to the longer of the two counts also covers lists that were added or have
        // disappeared.
        const std::size_t n = std::max(next_.lists.size(), kept_.lists.size());
        for (std::size_t i = 0; i < n; ++i) {
            const List* now = i < next_.lists.size() ? &next_.lists[i] : nullptr;
            const List* was = i < kept_.lists.size() ? &kept_.lists[i] : nullptr;
            // This comes before the equality shortcut because equal lists still show other pixels
            // when one of their textures changed.
            if (!textures_changed.empty()) {
                // A texture made, updated or freed shows other pixels under the same triangles.
                if (now != nullptr)
                    box = box.join(textured_box(*now, textures_changed, next_.display_pos, next_.scale));
                if (was != nullptr)
                    box = box.join(textured_box(*was, textures_changed, kept_.display_pos, kept_.scale));
            }
            if (now != nullptr && was != nullptr && same_list(*now, *was)) continue;
            // One position and scale serve both lists, since a difference in either has already
            // led to the whole framebuffer.
            box = box.join(changed_box(was, now, next_.display_pos, next_.scale));
        }
        // Triangles may reach past the framebuffer; if nothing remains inside it, the frame counts
        // as unchanged.
        box = box.meet(whole);
        if (!box.empty()) changed = box;
    }
    // Without a change kept_ also retains its old texture count, so texture_mark still refers to
    // the frame that was kept.
    if (changed) std::swap(kept_, next_);
    return changed;
}

}  // namespace vm::app
