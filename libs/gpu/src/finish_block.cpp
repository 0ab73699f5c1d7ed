#include "gpu/finish_block.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <pipeline/colorops.hpp>

#include "finish_layout.h"
#include "gpu/ctx.hpp"

namespace vm::gpu::params {
namespace {

class Words {
  public:
    Words() : w_(kFinishWords, 0u) {}
    void u(std::size_t at, std::uint32_t v) {
        if (at < w_.size()) w_[at] = v;
    }
    void f(std::size_t at, float v) { u(at, std::bit_cast<std::uint32_t>(v)); }
    void flag(std::size_t at, bool v) { u(at, v ? 1u : 0u); }
    // Values past the end of the block are cut.
    template <class R>
    void fs(std::size_t at, const R& values) {
        for (float v : values) f(at++, v);
    }
    std::vector<std::uint32_t> take() { return std::move(w_); }

  private:
    std::vector<std::uint32_t> w_;
};

}  // namespace

std::uint32_t vignette_code(std::uint8_t style) {
    switch (style) {
        case 0:
            return 1;
        case 1:
            return 0;
        default:
            return 2;
    }
}

FinishBlock finish_block(const pipeline::FinishParams& p,
                         const std::vector<std::array<float, pipeline::kMaskTerms>>& mask_rows,
                         const FinishFlags& flags) {
    FinishBlock out;
    auto& aux = out.aux;
    aux.reserve(kCurveOffset + (p.curves ? 3 * CURVE_N : 0) + mask_rows.size() * MASK_TERMS);
    aux.insert(aux.end(), p.tone.lut.begin(), p.tone.lut.end());
    aux.resize(TONE_N, p.tone.lut.empty() ? 0.0f : p.tone.lut.back());
    aux.insert(aux.end(), p.tone.chroma.begin(), p.tone.chroma.end());
    const auto& srgb = pipeline::finish::srgb_lut();
    aux.insert(aux.end(), srgb.begin(), srgb.end());
    if (aux.size() != kCurveOffset) throw ctx::InternalFault("finish aux: tables of the wrong length");
    if (p.curves) {
        for (const auto& t : *p.curves) {
            if (t.v.size() != CURVE_N)
                throw ctx::InternalFault(fmt::format("finish aux: a curve table of {} entries", t.v.size()));
            aux.insert(aux.end(), t.v.begin(), t.v.end());
        }
    }
    const auto mask_off = static_cast<std::uint32_t>(aux.size());
    for (const auto& row : mask_rows) aux.insert(aux.end(), row.begin(), row.end());

    Words w;
    w.u(F_W, static_cast<std::uint32_t>(p.width));
    w.u(F_H, static_cast<std::uint32_t>(p.height));
    w.u(F_NMASK, static_cast<std::uint32_t>(mask_rows.size()));
    w.u(F_MASK_OFF, mask_off);
    w.u(F_SRGB_OFF, kSrgbOffset);
    w.u(F_CURVE_OFF, kCurveOffset);
    w.flag(F_CURVES, p.curves.has_value());
    w.f(F_GAIN, p.gain);
    w.f(F_EV, p.ev);
    w.f(F_AIR, p.air);
    w.f(F_AIR_PRE, p.air_pre);
    w.f(F_HL, p.hl);
    w.f(F_SH, p.sh);
    w.f(F_CLAR, p.clar);
    w.f(F_TEX, p.tex);
    w.f(F_DEHAZE, p.dehaze);
    w.f(F_SHARPEN, p.sharpen);
    w.f(F_SHARPEN_MASK, p.sharpen_mask);
    w.flag(F_HAS_CLAR, flags.clarity);
    w.flag(F_HAS_TEX, flags.texture);
    w.flag(F_HAS_DARK, flags.dark);
    w.flag(F_HAS_CHROMA, flags.chroma_behind_masks);
    const auto& ops = p.ops;
    w.flag(F_OPS_IDENTITY, ops.neutral());
    w.f(F_VIBRANCE, ops.vibrance);
    w.f(F_SATURATION, ops.saturation);
    w.flag(F_MIXER, ops.mixer);
    w.fs(F_MIX_HUE, ops.mix_hue);
    w.fs(F_MIX_SAT, ops.mix_sat);
    w.fs(F_MIX_LUM, ops.mix_lum);
    const std::size_t npc = std::min<std::size_t>(ops.points.size(), NPC_MAX);
    w.u(F_NPC, static_cast<std::uint32_t>(npc));
    for (std::size_t i = 0; i < npc; ++i) w.fs(F_PC + PC_WORDS * i, ops.points[i].k);
    w.flag(F_BW, ops.bw.has_value());
    if (ops.bw) w.fs(F_BW_MIX, *ops.bw);
    w.flag(F_GRADING, ops.grading.has_value());
    if (ops.grading) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& k = ops.grading->wheels[i];
            w.f(F_WHEELS + 3 * i, k.a);
            w.f(F_WHEELS + 3 * i + 1, k.b);
            w.f(F_WHEELS + 3 * i + 2, k.L);
        }
        w.f(F_BLENDING, ops.grading->blending);
        w.f(F_BALANCE, ops.grading->balance);
    }
    w.f(F_SKIN, ops.skin);
    w.fs(F_BANDH, pipeline::colorops::band_hues());
    const bool vig = p.vig_style != pipeline::kNoVignette;
    w.flag(F_VIG, vig);
    if (vig) {
        w.f(F_VIG_AMOUNT, p.vig_amount);
        w.f(F_VIG_START, p.vig_start);
        w.f(F_VIG_WIDTH, p.vig_width);
        w.f(F_VIG_ASPECT_MIX, p.vig_aspect_mix);
        w.f(F_VIG_POWER, p.vig_power);
        w.f(F_VIG_HL, p.vig_hl);
        w.u(F_VIG_STYLE, vignette_code(p.vig_style));
        w.fs(F_VIG_VIEW, p.vig_view);
    }
    w.flag(F_GRAIN, p.grain);
    if (p.grain) {
        w.f(F_GRAIN_AMT, p.grain_amount);
        w.f(F_GRAIN_SC, static_cast<float>(p.long_side) / p.grain_cell);
        w.f(F_GRAIN_ROUGH, p.grain_rough);
        w.u(F_GRAIN_SEED, p.grain_seed);
        const double fw = p.frame_size[0], fh = p.frame_size[1], m = std::max(fw, fh);
        const auto& a = p.grain_affine.m;  // x column, y column, translation
        for (std::size_t i = 0; i < 6; ++i) {
            const double s = (i % 2 == 0) ? fw / m : fh / m;
            w.f(F_GRAIN_AFF + i, static_cast<float>(a[i] * s));
        }
    }
    w.f(F_REFINE_SAT, p.refine_sat);
    w.flag(F_CALIB, p.calibration.has_value());
    if (p.calibration) w.fs(F_CALIB_M, *p.calibration);
    w.f(F_SHADOW_TINT, p.shadow_tint);
    w.fs(F_OUT_M, p.out_m);
    w.fs(F_OUT_Y, p.out_y);
    const auto trc = p.trc;
    w.u(F_OUT_TRC,
        trc == pipeline::OutputTrc::Kind::Srgb ? 0u : (trc == pipeline::OutputTrc::Kind::Gamma ? 1u : 2u));
    w.f(F_OUT_GAMMA, trc == pipeline::OutputTrc::Kind::Gamma ? p.gamma : 1.0f);
    w.u(F_Y0, 0);
    out.words = w.take();
    return out;
}

}  // namespace vm::gpu::params
