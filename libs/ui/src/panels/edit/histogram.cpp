/*
 * Draws a photo's histogram with clipping indicators and a line of capture data beneath it. show
 * asks shown for the counts, smooths the four channels, scales them all by one peak and paints the
 * luma area first so that the curves lie over it. A click anywhere in the box flips the app's
 * showClipping flag, whether or not a histogram was found. The captions come from the catalog
 * record and are left out when there is none.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <raster/histogram.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/histogram.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::edit::histogram {
namespace {

constexpr float kBoxHeight = 118.0f;
constexpr float kPlotTop = 6.0f;
constexpr float kPlotBottom = 26.0f;
constexpr int kHalfWindow = 2;
// Bins left out at each end when the peak is sought. Pure black and pure white often pile up
// there, and such a spike would flatten the rest of the curve.
constexpr std::size_t kPeakSkip = 2;
constexpr float kMonoLimit = 0.02f;
constexpr float kClipLimit = 0.003f;
constexpr float kCurveWidth = 1.5f;
constexpr float kCaptionFromBottom = 13.0f;
constexpr float kCaptionInset = 18.0f;
constexpr float kCaptionSize = 12.5f;
constexpr float kBoxLeft = 5.0f;
constexpr float kBoxRight = 19.0f;
constexpr float kBoxTop = 4.0f;
constexpr float kBoxBottom = 16.0f;
constexpr float kBoxRounding = 2.0f;
constexpr float kGrid = 20.0f;
constexpr float kGlyphInset = 4.0f;
constexpr float kStroke = 1.5f;
// Three x, y pairs on a 20 by 20 grid: the left end, the bottom tip and the right end of a V.
constexpr std::array<float, 6> kVee = {5.0f, 7.5f, 10.0f, 12.5f, 15.0f, 7.5f};

const kit::Rgba kBackground{4, 8, 29};
const kit::Rgba kLumaArea{42, 42, 42, 89};
const kit::Rgba kGrey{200, 200, 200};
const kit::Rgba kRed{223, 57, 57};
const kit::Rgba kGreen{68, 176, 114};
const kit::Rgba kBlue{59, 111, 224};
const kit::Rgba kClipOn{14, 22, 69};
const kit::Rgba kClipOff{60, 60, 60};
const kit::Rgba kStrokeLit{255, 255, 255};
const kit::Rgba kStrokeDim{130, 130, 130};
const kit::Rgba kCaption{205, 204, 197};

// Dividing by kBins - 1 puts the first bin exactly on x0 and the last exactly on x1.
float x_of(std::size_t i, float x0, float x1) {
    return x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(kBins - 1);
}

void polyline(ImDrawList& dl, const Channel& c, float x0, float x1, float bottom, float pk, float h,
              kit::Rgba colour) {
    std::array<ImVec2, kBins> pts{};
    for (std::size_t i = 0; i < kBins; ++i) pts[i] = ImVec2(x_of(i, x0, x1), bottom - height_of(c[i], pk, h));
    dl.AddPolyline(pts.data(), static_cast<int>(kBins), colour.packed(), ImDrawFlags_None, kCurveWidth);
}

// Fills the area under the luma curve with quads that share their edges. Each bin adds a top and a
// bottom vertex, so bin i owns vertices 2i and 2i + 1, and there is one quad fewer than there are
// bins. The reserved counts must match the writes below.
void luma_area(ImDrawList& dl, const Channel& luma, float x0, float x1, float bottom, float pk, float h) {
    const ImU32 col = kLumaArea.packed();
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    constexpr int kQuads = static_cast<int>(kBins) - 1;
    dl.PrimReserve(kQuads * 6, static_cast<int>(kBins) * 2);
    // PrimReserve may restart the vertex numbering, so the base is taken after it and before the
    // first vertex is written.
    const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
    for (std::size_t i = 0; i < kBins; ++i) {
        const float x = x_of(i, x0, x1);
        dl.PrimWriteVtx(ImVec2(x, bottom - height_of(luma[i], pk, h)), uv, col);
        dl.PrimWriteVtx(ImVec2(x, bottom), uv, col);
    }
    for (int q = 0; q < kQuads; ++q) {
        // a is the quad's top left, a + 1 its bottom left, a + 2 its top right and a + 3 its
        // bottom right; the two triangles share the diagonal from a + 1 to a + 2.
        const auto a = static_cast<ImDrawIdx>(base + 2 * q);
        dl.PrimWriteIdx(a);
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(a + 3));
        dl.PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
    }
}

// The fill shows whether the clipping display is switched on, and the stroke shows whether this
// end of the histogram is clipped; the two are independent.
void indicator(ImDrawList& dl, const kit::Rect& box, bool on, bool lit) {
    dl.AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y),
                     (on ? kClipOn : kClipOff).packed(), kBoxRounding);
    // The glyph is a centred square fitted to the shorter side. The boxes from show are 14 by 12,
    // so s is 8 and the scale 0.4; the stroke would be 0.6 wide and is raised to 1.
    const float s = std::min(box.width() - kGlyphInset, box.height() - kGlyphInset);
    const float scale = s / kGrid;
    const float left = (box.min_x + box.max_x - s) / 2.0f;
    const float top = (box.min_y + box.max_y - s) / 2.0f;
    std::array<ImVec2, 3> pts{};
    for (std::size_t i = 0; i < pts.size(); ++i)
        pts[i] = ImVec2(left + kVee[2 * i] * scale, top + kVee[2 * i + 1] * scale);
    dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), (lit ? kStrokeLit : kStrokeDim).packed(),
                   ImDrawFlags_None, std::max(kStroke * scale, 1.0f));
}

// A histogram with any channel of another length is passed over, which lets shown try its next
// source.
bool usable(const raster::Histogram& h) {
    return h.r.size() == kBins && h.g.size() == kBins && h.b.size() == kBins && h.luma.size() == kBins;
}

}  // namespace

// Averages each bin with up to two neighbours on either side. Counts of 10, 20, 30 and 40 at the
// start give 20 for bin 0 (three bins) and 25 for bin 1 (four bins). Bins past the end of a short
// input count as zero but still enter the divisor.
Channel smoothed(std::span<const std::uint32_t> counts) {
    Channel out{};
    const auto n = static_cast<int>(std::min(counts.size(), kBins));
    for (int i = 0; i < static_cast<int>(kBins); ++i) {
        const int lo = std::max(i - kHalfWindow, 0);
        const int hi = std::min(i + kHalfWindow, static_cast<int>(kBins) - 1);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j)
            sum += j < n ? static_cast<double>(counts[static_cast<std::size_t>(j)]) : 0.0;
        out[static_cast<std::size_t>(i)] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
    return out;
}

float peak(const Channel& r, const Channel& g, const Channel& b) {
    // Starting at 1 keeps the result positive for an empty histogram, since height_of divides by
    // it.
    float p = 1.0f;
    for (const Channel* c : {&r, &g, &b})
        for (std::size_t i = kPeakSkip; i < kBins - kPeakSkip; ++i)
            if (!std::isnan((*c)[i])) p = std::max(p, (*c)[i]);
    return p;
}

// The square root lifts low counts: a quarter of the peak is drawn at half height. Values above
// the peak are cut off at h; this can happen in the end bins that peak skips, and in luma, which
// peak does not look at.
float height_of(float v, float pk, float h) {
    return std::min(std::sqrt(std::max(v, 0.0f) / pk), 1.0f) * h;
}

// Compares the summed differences between channels with the total of green. With a green total of
// 10000, a difference of 150 (1.5 percent) counts as monochrome and 250 does not. When all
// channels are empty the divisor is held at 1 and the result is true.
bool monochrome(const Channel& r, const Channel& g, const Channel& b) {
    double d = 0.0;
    double sum_g = 0.0;
    for (std::size_t i = 0; i < kBins; ++i) {
        d += std::fabs(static_cast<double>(r[i]) - g[i]) + std::fabs(static_cast<double>(g[i]) - b[i]);
        sum_g += g[i];
    }
    return d / std::max(sum_g, 1.0) < kMonoLimit;
}

bool indicator_lit(float fraction) {
    return fraction > kClipLimit;
}

// A missing value gives an empty string, not a shorter list, because show places the texts by
// index. A focal length of 34.6 reads 35mm and an aperture of 2 reads f/2.0.
std::array<std::string, 4> capture_texts(const catalog::Photo& photo) {
    const auto& m = photo.meta;
    return {m.iso ? fmt::format("ISO {}", *m.iso) : std::string(),
            m.focal_mm ? fmt::format("{}mm", std::lround(*m.focal_mm)) : std::string(),
            m.aperture ? fmt::format("f/{:.1f}", *m.aperture) : std::string(), m.shutter};
}

std::optional<raster::Histogram> shown(shell::VelmoraApp& app, std::uint64_t photo) {
    const shell::render::Renderer& r = app.renderer();
    // The main texture may still belong to another photo, so its id is checked before its
    // histogram is used; otherwise the thumbnail of the requested photo serves. The histogram is
    // returned as a copy.
    if (const shell::render::Tex* main = r.texture(shell::render::Slot::of(shell::render::Kind::Main));
        main != nullptr && main->photo.value == photo && usable(main->histogram))
        return main->histogram;
    if (const shell::render::Tex* thumb = r.texture(shell::render::Slot::thumb(catalog::PhotoId{photo}));
        thumb != nullptr && usable(thumb->histogram))
        return thumb->histogram;
    return std::nullopt;
}

void show(shell::VelmoraApp& app, std::uint64_t photo) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, kBoxHeight));
    const kit::Rect box{at.x, at.y, at.x + w, at.y + kBoxHeight};
    kit::widgets::add(std::string_view("histogram"), box);
    const kit::Response resp = kit::interact(ImGui::GetID("histogram"), box, kit::Sense::Click, false);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), kBackground.packed());
    const float top = box.min_y + kPlotTop;
    const float bottom = box.max_y - kPlotBottom;
    // The plot is 118 - 6 - 26 = 86 points high; the strip below it holds the captions.
    const float h = bottom - top;
    // A reference into the app state, so the flip further down is stored directly. It happens
    // after the indicators are painted, and they show it on the next frame.
    bool& clipping = app.state().showClipping;
    if (const auto hist = shown(app, photo)) {
        const Channel r = smoothed(hist->r);
        const Channel g = smoothed(hist->g);
        const Channel b = smoothed(hist->b);
        const Channel l = smoothed(hist->luma);
        const float pk = peak(r, g, b);
        luma_area(dl, l, box.min_x, box.max_x, bottom, pk, h);
        // Three nearly equal curves would cover one another and leave the last colour on top, so a
        // single grey one stands for them.
        if (monochrome(r, g, b)) {
            polyline(dl, g, box.min_x, box.max_x, bottom, pk, h, kGrey);
        } else {
            polyline(dl, r, box.min_x, box.max_x, bottom, pk, h, kRed);
            polyline(dl, g, box.min_x, box.max_x, bottom, pk, h, kGreen);
            polyline(dl, b, box.min_x, box.max_x, bottom, pk, h, kBlue);
        }
        const auto [shadows, highlights] = hist->clipping();
        indicator(dl, kit::Rect{box.min_x + kBoxLeft, top + kBoxTop, box.min_x + kBoxRight, top + kBoxBottom},
                  clipping, indicator_lit(shadows));
        indicator(dl, kit::Rect{box.max_x - kBoxRight, top + kBoxTop, box.max_x - kBoxLeft, top + kBoxBottom},
                  clipping, indicator_lit(highlights));
    }
    if (resp.clicked) clipping = !clipping;
    const auto record = app.session().catalog().photo(catalog::PhotoId{photo});
    if (!record) return;
    const auto texts = capture_texts(*record);
    const float y = box.max_y - kCaptionFromBottom;
    const float x0 = box.min_x + kCaptionInset;
    const float span = box.width() - 2.0f * kCaptionInset;
    ImFont* font = kit::widgets::paint::regular();
    kit::widgets::paint::text_at(dl, font, kCaptionSize, x0, y, texts[0], kCaption);
    for (std::size_t i = 1; i < 3; ++i) {
        // The middle two texts are centred at one third and two thirds of the span. In a box 336
        // wide the span is 300, so they sit 100 and 200 points from x0.
        const float cx = x0 + span * static_cast<float>(i) / 3.0f;
        const float tw = kit::widgets::paint::text_size(font, kCaptionSize, texts[i]).x;
        kit::widgets::paint::text_at(dl, font, kCaptionSize, cx - tw / 2.0f, y, texts[i], kCaption);
    }
    kit::widgets::paint::text_at(dl, font, kCaptionSize, x0 + span, y, texts[3], kCaption, true);
}

}  // namespace vm::ui::panels::edit::histogram
