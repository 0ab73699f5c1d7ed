#pragma once
// The fonts that travel inside the program: Inter SemiBold (the watermark's font and the interface's
// heading font) and the table of CJK fallback candidates, with the two orders the watermark and the
// interface take them in.

#include <span>
#include <string_view>
#include <vector>

namespace vm::formats::fonts {

// One fallback candidate compiled into the program; the first face of `data` is used.
struct TesselFont {
    std::string_view name;
    std::string_view style;                     // "Regular", "Bold"
    std::span<const std::string_view> scripts;  // ISO 15924 codes the font covers
    std::span<const unsigned char> data;        // the font file's bytes
};

// The bytes of Inter SemiBold, embedded at build time.
std::span<const unsigned char> inter_semibold();

// The program's candidate table (empty in this build).
std::span<const TesselFont> candidates();

// Whether the candidate covers one of the CJK scripts (Hans, Hant, Jpan, Kore, Hang, Hani, Bopo, Yiii,
// Nshu, Tang; exact codes).
bool cjk_capable(const TesselFont& font);

// The CJK-capable candidates in the order the watermark takes them: "Mincho" faces first, the rest in
// table order behind them.
std::vector<const TesselFont*> watermark_order(std::span<const TesselFont> candidates);

// The CJK-capable candidates in the interface's preference order for a script and a style: those
// covering `script` first ("Hans" also covers "Hant"), single-script fonts before others, "BIZ
// UDPGothic" before others, faces of `style` before others, "Mincho" faces last; ties in table order.
std::vector<const TesselFont*> cjk_fallback(std::span<const TesselFont> candidates, std::string_view script,
                                            std::string_view style);

}  // namespace vm::formats::fonts
