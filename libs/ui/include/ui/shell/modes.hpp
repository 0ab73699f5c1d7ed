#pragma once
// The display modes the interface keeps between frames (UiState): what a grid cell shows under its
// thumbnail, the tone-curve editor's channel, the colour mixer's band, the colour-grading page and the
// tool the pointer works with on the photo.
// Each mode has the word the settings file, the control channel and the engine's commands speak; the
// code between those boundaries holds the enumeration. (The mask overlay's view is the render
// pipeline's MaskView, with that library's words.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vm::ui::shell {

// A display mode as the settings file keeps it: the mode, and the text read for it when that text named
// none of the modes (the mode is then the default, and the text is written back unchanged, so that a
// settings file of another version keeps its word). Setting a mode forgets the text.
template <class E>
struct KeptMode {
    E mode{};
    std::string text;  // empty, or a text that names no mode

    constexpr KeptMode() = default;
    constexpr KeptMode(E m) : mode(m) {}  // NOLINT: a mode is a kept mode with no text of its own
    KeptMode(E m, std::string unknown) : mode(m), text(std::move(unknown)) {}
    constexpr operator E() const { return mode; }  // NOLINT: read as the mode it is
    KeptMode& operator=(E m) {
        mode = m;
        text.clear();
        return *this;
    }
    friend bool operator==(const KeptMode&, const KeptMode&) = default;
    friend constexpr bool operator==(const KeptMode& a, E b) { return a.mode == b; }
};

enum class GridInfo : std::uint8_t { filename, exposure, date };
enum class CurveChannel : std::uint8_t { parametric, master, red, green, blue };
enum class MixerBand : std::uint8_t { red, orange, yellow, green, aqua, blue, purple, magenta };
enum class GradingPage : std::uint8_t { threeWay };
// None: the pointer pans and clicks as usual. The targeted tools drag one property up or down: the colour
// mixer's hue, saturation or luminance, or the tone curve.
enum class Tool : std::uint8_t {
    none,
    brush,
    linear,
    radial,
    colorRange,
    object,
    wbPicker,
    pointColor,
    guidedUpright,
    straighten,
    remove,
    heal,
    clone,
    targetedHue,
    targetedSat,
    targetedLum,
    targetedCurve,
};

// The words of each mode, in the enumeration's order.
template <class E>
struct ModeWords;
template <>
struct ModeWords<GridInfo> {
    static constexpr std::array<std::string_view, 3> words{"filename", "exposure", "date"};
};
template <>
struct ModeWords<CurveChannel> {
    static constexpr std::array<std::string_view, 5> words{"parametric", "master", "red", "green", "blue"};
};
template <>
struct ModeWords<MixerBand> {
    static constexpr std::array<std::string_view, 8> words{"red",  "orange", "yellow", "green",
                                                           "aqua", "blue",   "purple", "magenta"};
};
template <>
struct ModeWords<GradingPage> {
    static constexpr std::array<std::string_view, 1> words{"3way"};
};

template <>
struct ModeWords<Tool> {
    static constexpr std::array<std::string_view, 17> words{
        "",         "brush",      "linear",        "radial",     "colorRange", "object",
        "wbPicker", "pointColor", "guidedUpright", "straighten", "remove",     "heal",
        "clone",    "tat:hue",    "tat:sat",       "tat:lum",    "tat:curve"};
};

// The word of a mode.
template <class E>
constexpr std::string_view word_of(E mode) {
    return ModeWords<E>::words[static_cast<std::size_t>(mode)];
}
// The word of a kept mode's mode (a text kept as read aside).
template <class E>
constexpr std::string_view word_of(const KeptMode<E>& mode) {
    return word_of(mode.mode);
}

// The mode whose word is exactly `word` (the words are case-sensitive), or none.
template <class E>
constexpr std::optional<E> parse_word(std::string_view word) {
    const auto& words = ModeWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) return static_cast<E>(i);
    return std::nullopt;
}

static_assert(word_of(Tool::targetedCurve) == "tat:curve", "one word per tool, in order");

// A targeted tool's property as the targeted-adjustment command names it ("hue", "sat", "lum", "curve"),
// or none for any other tool.
constexpr std::optional<std::string_view> targeted_property(Tool tool) {
    constexpr std::string_view kPrefix = "tat:";
    const std::string_view word = word_of(tool);
    if (!word.starts_with(kPrefix)) return std::nullopt;
    return word.substr(kPrefix.size());
}

}  // namespace vm::ui::shell
