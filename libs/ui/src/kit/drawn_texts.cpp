#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <ui/kit/drawn_texts.hpp>
#include <unordered_map>

namespace vm::ui::kit::drawn {
namespace {

// Positions of one text call are exact sums of glyph advances; a little more than rounding noise apart
// is another text.
constexpr float kSamePoint = 0.5f;
// A gap of more blanks than this between two glyphs starts another text.
constexpr int kMostBlanks = 4;
constexpr float kUvGrid = 1 << 20;
constexpr int kQuadIndices = 6;
constexpr int kTriangleIndices = 3;

struct Found {
    const ImFont* font = nullptr;
    const ImFontGlyph* glyph = nullptr;
};

std::uint64_t uv_key(float u, float v) {
    return (static_cast<std::uint64_t>(std::lround(u * kUvGrid)) << 32) |
           static_cast<std::uint64_t>(std::lround(v * kUvGrid));
}

// The atlas's glyphs by their texture rectangle, and by its columns alone: a glyph cut by a clip rectangle
// at its top or bottom (a descender below its row) keeps its columns and shows a band of its rows.
struct Atlas {
    std::unordered_map<std::uint64_t, Found> by_uv;
    std::unordered_multimap<std::uint64_t, Found> by_columns;
};

constexpr std::uint64_t kPrintMix = 0x9E3779B97F4A7C15ULL;

std::uint64_t mixed(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * kPrintMix + (h >> 29);
}

// A print of the atlas's fonts and visible glyphs (where each lies in the texture and what it draws),
// made without a lookup table: equal prints, the same table.
std::uint64_t glyph_print(const ImFontAtlas& atlas) {
    std::uint64_t h = mixed(0, static_cast<std::uint64_t>(atlas.Fonts.Size));
    for (const ImFont* font : atlas.Fonts) {
        h = mixed(h, reinterpret_cast<std::uintptr_t>(font));
        h = mixed(h, reinterpret_cast<std::uintptr_t>(font->Glyphs.Data));
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) h = mixed(mixed(h, g.Codepoint), uv_key(g.U0, g.V0) ^ (uv_key(g.U1, g.V1) * 31));
    }
    return h;
}

// The atlas's glyphs. The tables are made once for the fonts as they are and kept (an inspection asks
// every frame it is sent, and the atlas holds thousands of glyphs), made again when the atlas's print
// changes.
const Atlas& glyphs_by_uv(const ImFontAtlas& atlas) {
    struct Kept {
        const ImFontAtlas* atlas = nullptr;
        std::uint64_t print = 0;
        Atlas glyphs;
    };
    thread_local Kept kept;
    const std::uint64_t print = glyph_print(atlas);
    if (kept.atlas == &atlas && kept.print == print) return kept.glyphs;
    kept.glyphs = Atlas{};
    for (const ImFont* font : atlas.Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) {
                kept.glyphs.by_uv.try_emplace(uv_key(g.U0, g.V0) ^ (uv_key(g.U1, g.V1) * 31),
                                              Found{font, &g});
                kept.glyphs.by_columns.emplace(uv_key(g.U0, g.U1), Found{font, &g});
            }
    kept.atlas = &atlas;
    kept.print = print;
    return kept.glyphs;
}

// The glyph whose texture rectangle is [u0, u1] × [v0, v1], or whose columns are [u0, u1] and whose rows
// take in [v0, v1]; none when no glyph is.
std::optional<Found> glyph_of(const Atlas& atlas, float u0, float v0, float u1, float v1) {
    if (const auto it = atlas.by_uv.find(uv_key(u0, v0) ^ (uv_key(u1, v1) * 31)); it != atlas.by_uv.end())
        return it->second;
    const auto [first, last] = atlas.by_columns.equal_range(uv_key(u0, u1));
    for (auto it = first; it != last; ++it) {
        const ImFontGlyph& g = *it->second.glyph;
        if (std::min(g.V0, g.V1) <= std::min(v0, v1) && std::max(v0, v1) <= std::max(g.V0, g.V1) && v0 != v1)
            return it->second;
    }
    return std::nullopt;
}

void append_utf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool near(float a, float b) {
    return std::fabs(a - b) < kSamePoint;
}

// One glyph as drawn: where its pen stood, at which scale.
struct Placed {
    unsigned int codepoint = 0;
    float pen_x = 0.0f, top = 0.0f, end_x = 0.0f, scale = 1.0f, blank = 0.0f, line = 0.0f;
};

// Whether the points (ax, ay) and (bx, by) lie in the same controls: a text does not go on from one row of
// a list or menu into the next, however closely the rows follow each other.
bool same_controls(std::span<const Rect> controls, float ax, float ay, float bx, float by) {
    return std::all_of(controls.begin(), controls.end(),
                       [&](const Rect& r) { return r.contains(ax, ay) == r.contains(bx, by); });
}

// The text being joined.
struct Run {
    Text text;
    float scale = 0.0f, blank = 0.0f, line = 0.0f, end_x = 0.0f, top = 0.0f;
    std::span<const Rect> controls;

    // The blanks before `g` when it continues this text from `from_x` on the line at `top`, or none.
    std::optional<int> blanks_from(const Placed& g, float from_x) const {
        const float gap = g.pen_x - from_x;
        if (gap < -kSamePoint || !(blank > 0.0f)) return std::nullopt;
        const int n = static_cast<int>(std::lround(gap / blank));
        if (n > kMostBlanks || !near(gap, static_cast<float>(n) * blank)) return std::nullopt;
        return n;
    }

    bool take(const Placed& g) {
        if (text.text.empty() || std::fabs(g.scale - scale) > 1e-3f * scale) return false;
        std::optional<int> blanks;
        bool new_line = false;
        if (near(g.top, top)) {
            blanks = blanks_from(g, end_x);
        } else if (near(g.top, top + line) &&
                   same_controls(controls, text.x + kSamePoint, text.y + line / 2.0f, g.pen_x + kSamePoint,
                                 g.top + line / 2.0f)) {
            blanks = blanks_from(g, text.x);
            new_line = blanks.has_value();
        }
        if (!blanks) return false;
        if (new_line && !text.text.ends_with(' ')) text.text += ' ';
        text.text.append(static_cast<std::size_t>(*blanks), ' ');
        append_utf8(text.text, g.codepoint);
        top = g.top;
        end_x = g.end_x;
        return true;
    }

    void start(const Placed& g) {
        text = Text{std::string(), g.pen_x, g.top};
        append_utf8(text.text, g.codepoint);
        scale = g.scale;
        blank = g.blank;
        line = g.line;
        end_x = g.end_x;
        top = g.top;
    }
};

std::optional<Placed> glyph_at(const ImDrawList& list, const ImDrawIdx* idx, unsigned int vtx_offset,
                               const Atlas& atlas) {
    const unsigned int a = idx[0] + vtx_offset;
    if (idx[1] + vtx_offset != a + 1 || idx[2] + vtx_offset != a + 2 || idx[3] + vtx_offset != a ||
        idx[4] + vtx_offset != a + 2 || idx[5] + vtx_offset != a + 3)
        return std::nullopt;
    if (a + 3 >= static_cast<unsigned int>(list.VtxBuffer.Size)) return std::nullopt;
    const ImDrawVert* v = &list.VtxBuffer[static_cast<int>(a)];
    if (v[0].pos.y != v[1].pos.y || v[1].pos.x != v[2].pos.x || v[2].pos.y != v[3].pos.y ||
        v[3].pos.x != v[0].pos.x || v[0].uv.y != v[1].uv.y || v[1].uv.x != v[2].uv.x)
        return std::nullopt;
    const auto found = glyph_of(atlas, v[0].uv.x, v[0].uv.y, v[2].uv.x, v[2].uv.y);
    if (!found) return std::nullopt;
    const ImFontGlyph& g = *found->glyph;
    const ImFont& font = *found->font;
    const float width = g.X1 - g.X0;
    const float height = g.Y1 - g.Y0;
    const float scale = width > 0.0f    ? (v[1].pos.x - v[0].pos.x) / width
                        : height > 0.0f ? (v[2].pos.y - v[0].pos.y) / height
                                        : 0.0f;
    if (!(scale > 0.0f)) return std::nullopt;
    Placed p;
    p.codepoint = g.Codepoint;
    p.pen_x = v[0].pos.x - g.X0 * scale;
    // A glyph cut at its top starts that much lower on the screen than in the font.
    const float rows_cut = g.V1 != g.V0 ? (v[0].uv.y - g.V0) / (g.V1 - g.V0) : 0.0f;
    p.top = v[0].pos.y - (g.Y0 + rows_cut * height) * scale;
    p.end_x = p.pen_x + g.AdvanceX * scale;
    p.scale = scale;
    const ImFontGlyph* space = font.FindGlyphNoFallback(' ');
    p.blank = space != nullptr ? space->AdvanceX * scale : 0.0f;
    p.line = font.FontSize * scale;
    return p;
}

}  // namespace

std::vector<Text> texts(const ImDrawData& data, const ImFontAtlas& atlas, std::span<const Rect> controls) {
    std::vector<Text> out;
    const Atlas& by_uv = glyphs_by_uv(atlas);
    Run run;
    run.controls = controls;
    const auto flush = [&] {
        if (!run.text.text.empty()) out.push_back(std::move(run.text));
        run.text = Text{};
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            flush();
            if (cmd.UserCallback != nullptr || cmd.TextureId != atlas.TexID) continue;
            const unsigned int end = cmd.IdxOffset + cmd.ElemCount;
            if (end > static_cast<unsigned int>(list.IdxBuffer.Size)) continue;
            for (unsigned int i = cmd.IdxOffset; i + kTriangleIndices <= end;) {
                const auto g = i + kQuadIndices <= end ? glyph_at(list, &list.IdxBuffer[static_cast<int>(i)],
                                                                  cmd.VtxOffset, by_uv)
                                                       : std::nullopt;
                if (!g) {
                    flush();
                    i += kTriangleIndices;
                    continue;
                }
                if (!run.take(*g)) {
                    flush();
                    run.start(*g);
                }
                i += kQuadIndices;
            }
        }
        flush();
    }
    return out;
}

json::Value to_json(const std::vector<Text>& texts) {
    json::Value list = json::Value::array();
    for (const Text& t : texts) {
        json::Value v = json::Value::object();
        v.set("text", t.text);
        v.set("x", t.x);
        v.set("y", t.y);
        list.push_back(std::move(v));
    }
    return list;
}

}  // namespace vm::ui::kit::drawn
