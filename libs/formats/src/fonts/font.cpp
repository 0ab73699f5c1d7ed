/*
 * Serves one font through two libraries that read the same bytes: FreeType answers glyph lookup,
 * metrics, kerning and outlines, HarfBuzz does the shaping. `parse` opens face 0 in both, so the
 * glyph indices `shape` returns can be passed to `outline` and `advance`. Both work in font units,
 * and pixels appear only when the outline callbacks scale and shift each point. `outline` loads
 * into the face's single glyph slot, so one Font must not serve two threads at once. The functions
 * at the end parse the fallback fonts in order.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <hb.h>

#include "font.hpp"

namespace vm::formats::fonts {

namespace {

// FreeType's outline coordinates are in 26.6 fixed point only when scaled; unscaled loads give font
// units, which is what the outline callbacks receive here.
struct Decompose {
    OutlineSink& sink;
    float scale;
    float x;
    float y;
    float px(const FT_Vector* v) const { return x + static_cast<float>(v->x) * scale; }
    // Font y grows upwards and pixel y downwards, hence the minus: with `y` 100 and `scale` 0.5, a
    // point 40 units above the baseline lands at 80.
    float py(const FT_Vector* v) const { return y - static_cast<float>(v->y) * scale; }
};

// The four callbacks return 0 because FreeType ends the walk at the first nonzero result and
// reports it as the error.
int move_to(const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decompose*>(user);
    d.sink.move_to(d.px(to), d.py(to));
    return 0;
}
int line_to(const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decompose*>(user);
    d.sink.line_to(d.px(to), d.py(to));
    return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decompose*>(user);
    d.sink.quad_to(d.px(c), d.py(c), d.px(to), d.py(to));
    return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto& d = *static_cast<Decompose*>(user);
    d.sink.cubic_to(d.px(c1), d.py(c1), d.px(c2), d.py(c2), d.px(to), d.py(to));
    return 0;
}

// The closing zeros are the shift and delta, so the callbacks get the coordinates unchanged.
constexpr FT_Outline_Funcs kFuncs = {move_to, line_to, conic_to, cubic_to, 0, 0};
constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

}  // namespace

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;

    // Also runs when `parse` gives up halfway, so each handle may still be null. The face goes
    // before its library, because closing the library frees the faces it still owns.
    ~Impl() {
        if (hb_font != nullptr) hb_font_destroy(hb_font);
        if (hb_face != nullptr) hb_face_destroy(hb_face);
        if (blob != nullptr) hb_blob_destroy(blob);
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
// The moves and the destructor are defined here because `unique_ptr` needs the complete Impl to
// delete it. A moved-from Font holds no Impl and may only be destroyed or assigned to.
Font::~Font() = default;

std::optional<Font> Font::parse(std::span<const unsigned char> data) {
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) return std::nullopt;
    if (FT_New_Memory_Face(impl->library, data.data(), static_cast<FT_Long>(data.size()), 0, &impl->face) !=
        0)
        return std::nullopt;
    // Bitmap-only faces are refused, as are those with a zero em or no height between ascender and
    // descender; ascender 800 and descender -200 give 1000 and pass.
    if (FT_IS_SCALABLE(impl->face) == 0 || impl->face->units_per_EM == 0 ||
        impl->face->ascender - impl->face->descender <= 0)
        return std::nullopt;
    // The blob refers to the caller's bytes without copying them, as the memory face does, and has
    // no destroy callback, so the Font never frees them.
    impl->blob =
        hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                       HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    impl->hb_face = hb_face_create(impl->blob, 0);
    // HarfBuzz returns an empty face rather than null for data it cannot read, so the glyph count
    // is the test. The Font is still returned then, without shaping.
    if (hb_face_get_glyph_count(impl->hb_face) > 0) {
        impl->hb_font = hb_font_create(impl->hb_face);
        // Positions in font units.
        const int upem = static_cast<int>(hb_face_get_upem(impl->hb_face));
        hb_font_set_scale(impl->hb_font, upem, upem);
    }
    return Font(std::move(impl));
}

std::uint32_t Font::glyph(char32_t c) const {
    return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(c));
}

std::int32_t Font::ascender() const {
    return impl_->face->ascender;
}

std::int32_t Font::descender() const {
    return impl_->face->descender;
}

std::int32_t Font::advance(std::uint32_t glyph) const {
    FT_Fixed a = 0;
    if (FT_Get_Advance(impl_->face, glyph, kUnscaled, &a) != 0) return 0;
    // With the unscaled flag FreeType gives the advance in font units instead of 16.16 fixed
    // point, so no shift is needed.
    return static_cast<std::int32_t>(a);
}

std::int32_t Font::kerning(std::uint32_t left, std::uint32_t right) const {
    if (FT_HAS_KERNING(impl_->face) == 0) return 0;
    FT_Vector k{};
    if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    return static_cast<std::int32_t>(k.x);
}

bool Font::can_shape() const {
    return impl_->hb_font != nullptr;
}

std::vector<ShapedGlyph> Font::shape(std::string_view text, bool vertical) const {
    std::vector<ShapedGlyph> out;
    if (impl_->hb_font == nullptr) return out;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_set_direction(buffer, vertical ? HB_DIRECTION_TTB : HB_DIRECTION_LTR);
    // Guessing fills in only what is unset, so the direction has to be set before it or the script
    // would decide it.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(impl_->hb_font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    out.reserve(count);
    // After shaping, `codepoint` holds a glyph index and no longer a character.
    for (unsigned i = 0; i < count; ++i)
        out.push_back(
            {info[i].codepoint, pos[i].x_advance, pos[i].y_advance, pos[i].x_offset, pos[i].y_offset});
    hb_buffer_destroy(buffer);
    return out;
}

std::optional<OutlineBox> Font::outline(std::uint32_t glyph, float scale, float x, float y,
                                        OutlineSink& sink) const {
    if (FT_Load_Glyph(impl_->face, glyph, kUnscaled) != 0) return std::nullopt;
    const FT_GlyphSlot slot = impl_->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
    FT_BBox box{};
    // The box covers the control points too, so it can be larger than the curves themselves.
    FT_Outline_Get_CBox(&slot->outline, &box);
    Decompose d{sink, scale, x, y};
    // On failure the sink may already have received part of the outline.
    if (FT_Outline_Decompose(&slot->outline, &kFuncs, &d) != 0) return std::nullopt;
    // The flip turns yMax into the top edge: yMax 700, yMin -200, `scale` 0.01 and `y` 50 give top
    // 43 and bottom 52.
    return OutlineBox{x + static_cast<float>(box.xMin) * scale, y - static_cast<float>(box.yMax) * scale,
                      x + static_cast<float>(box.xMax) * scale, y - static_cast<float>(box.yMin) * scale};
}

std::vector<Font> watermark_fonts(std::span<const TesselFont> candidates) {
    std::vector<Font> fonts;
    if (auto inter = Font::parse(inter_semibold())) fonts.push_back(std::move(*inter));
    for (const TesselFont* candidate : watermark_order(candidates))
        if (auto font = Font::parse(candidate->data)) fonts.push_back(std::move(*font));
    return fonts;
}

std::vector<Font> watermark_fonts() {
    return watermark_fonts(candidates());
}

}  // namespace vm::formats::fonts
