/*
 * Defines how the interface state is written to and read from JSON, and repairs values that cannot
 * be used as read. The codecs handle the fields whose form needs special care, and the schemas
 * bind each field to its key. Writing a settings file goes through finite_copy first, while
 * reading returns the state as parsed, so sanitized is a separate step for the caller. Equality
 * for saving runs over the same schema, so a field left out of it is neither written nor compared.
 */
#include <fmt/format.h>

#include <cmath>
#include <json/schema.hpp>
#include <pipeline/overlay.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui::shell {

// ---- JSON forms ---------------------------------------------------------------------------------

constexpr auto json_enum(std::type_identity<ViewMode>) {
    // The words are matched to the enumerators by position alone. A new enumerator needs its word
    // at the same place in the list, or every word after it names the wrong mode.
    return json::enum_names<ViewMode>(
        {"photoGrid", "squareGrid", "detail", "compare", "survey", "reference", "people"});
}
constexpr auto json_enum(std::type_identity<RightPanel>) {
    return json::enum_names<RightPanel>({"none", "edit", "crop", "remove", "masking", "redEye", "versions",
                                         "activity", "keywords", "info", "profiles"});
}
constexpr auto json_enum(std::type_identity<BeforeAfter>) {
    return json::enum_names<BeforeAfter>(
        {"off", "original", "sideBySide", "split", "topBottom", "splitTopBottom"});
}
constexpr auto json_enum(std::type_identity<CropOverlay>) {
    return json::enum_names<CropOverlay>(
        {"thirds", "grid", "golden", "diagonal", "triangle", "spiral", "none"});
}
constexpr auto json_enum(std::type_identity<StartupView>) {
    return json::enum_names<StartupView>({"last", "grid", "detail"});
}
constexpr auto json_enum(std::type_identity<GridBadges>) {
    return json::enum_names<GridBadges>({"auto", "always", "never"});
}
constexpr auto json_enum(std::type_identity<InfoOverlay>) {
    return json::enum_names<InfoOverlay>({"off", "basic", "exposure"});
}
constexpr auto json_enum(std::type_identity<OutputSpace>) {
    return json::enum_names<OutputSpace>({"srgb", "displayP3", "adobeRgb", "proPhoto", "rec2020"});
}
constexpr auto json_enum(std::type_identity<Zoom::Mode>) {
    // ZoomCodec casts the index of the word read straight to Zoom::Mode, so this order must be the
    // order of the enumerators.
    return json::enum_names<Zoom::Mode>({"fit", "fill", "percent"});
}
namespace {

// A 32-bit float that reads a number beyond the float range as an infinity (sanitising repairs the
// fields where that matters; the writer never writes one).
struct WideF32 : json::F32 {
    using json::F32::read;
    // Hides nothing of the base: the using declaration keeps the overload for parsed values, which
    // this one would otherwise shadow. Anything but a number is still a type error.
    json::Status read(json::Lexer& lex, float& out) const {
        if (lex.peek() != json::Peek::Number) return json::fail(lex.invalid_type("f32"));
        auto num = lex.read_number();
        if (!num) return json::fail(std::move(num).error());
        // The usual case: the number fits a float. A text such as 1e39, above the float limit of
        // about 3.4e38, falls through to the wider conversion below.
        if (auto f = json::number_to_f32(num->text)) {
            out = *f;
            return {};
        }
        // strtod needs a terminated string, which a view into the text does not promise, hence the
        // copy.
        const double d = std::strtod(std::string(num->text).c_str(), nullptr);
        out = static_cast<float>(d);
        return {};
    }
};

// The zoom: a word, or {"percent": number} whose number reads as WideF32 does in the file.
struct ZoomCodec {
    // Serves every direction except reading from text, where the percentage must go through
    // WideF32.
    static constexpr auto plain = json::enum_with_data<&Zoom::mode, &Zoom::percent, Zoom::Mode::percent>();

    void write(json::TokenWriter& w, const Zoom& v) const { plain.write(w, v); }
    json::Value to_value(const Zoom& v) const { return plain.to_value(v); }
    json::Status read(json::Value& v, json::Road road, Zoom& out) const { return plain.read(v, road, out); }
    bool equal(const Zoom& a, const Zoom& b) const { return plain.equal(a, b); }
    // Reads into locals and assigns both members only after success, so a failed read leaves out
    // as it was. A mode without a number leaves percent at 0.
    json::Status read(json::Lexer& lex, Zoom& out) const {
        float percent = 0.0f;
        std::size_t i = 0;
        // Tells the enum reader which of the words carries a number, how to read that number from
        // text or from a parsed value, and where to put it.
        const json::detail::EnumData data{static_cast<std::size_t>(Zoom::Mode::percent), &read_percent,
                                          &read_percent_value, &percent};
        if (auto st = json::detail::read_enum(lex, json::enum_names_of<Zoom::Mode>.names, i, &data); !st)
            return st;
        // The index is a position in the list of names, which is why that list follows the
        // enumerators.
        out.mode = static_cast<Zoom::Mode>(i);
        out.percent = percent;
        return {};
    }

  private:
    // The reader passes the target as an untyped pointer. It is the address of the local percent
    // above, so the cast back to float must match that type.
    static json::Status read_percent(json::Lexer& lex, void* out) {
        return WideF32{}.read(lex, *static_cast<float*>(out));
    }
    // A number from a parsed value takes the plain F32 road; the widening applies to text only.
    static json::Status read_percent_value(json::Value& v, json::Road road, void* out) {
        return json::F32{}.read(v, road, *static_cast<float*>(out));
    }
};

// The interface language: "en", "fr", or a tag that names one of them.
struct LocaleCodec {
    void write(json::TokenWriter& w, kit::Locale v) const { w.string(kit::locale_code(v)); }
    json::Value to_value(kit::Locale v) const { return json::Value(kit::locale_code(v)); }
    // Tries the two exact codes before the general tag parser. On failure the bare message is also
    // left in message, so that a caller that knows the position can build a better error from it;
    // on success message is untouched.
    static json::Status from_text(std::string_view s, kit::Locale& out, std::string& message) {
        if (s == "en") {
            out = kit::Locale::En;
        } else if (s == "fr") {
            out = kit::Locale::Fr;
        } else if (auto l = kit::parse_locale_tag(s)) {
            out = *l;
        } else {
            message = fmt::format("unknown language {:?}", s);
            return json::fail(json::Error(message));
        }
        return {};
    }
    json::Status read(json::Lexer& lex, kit::Locale& out) const {
        if (lex.peek() != json::Peek::String) return json::fail(lex.invalid_type("a string"));
        auto s = lex.read_string();
        if (!s) return json::fail(std::move(s).error());
        std::string message;
        // The error returned by from_text is dropped and rebuilt from the message, because only
        // the lexer knows the place in the text.
        if (!from_text(*s, out, message)) return json::fail(lex.error_here(message));
        return {};
    }
    json::Status read(json::Value& v, json::Road, kit::Locale& out) const {
        if (!v.is_string()) return json::fail(json::Error(json::invalid_type(json::describe(v), "a string")));
        std::string message;
        // A parsed value has no position in a text, so the error from from_text goes out
        // unchanged.
        return from_text(v.as_string(), out, message);
    }
    bool equal(kit::Locale a, kit::Locale b) const { return a == b; }
};

// A display mode written as its word; a text that names none of the modes reads as the first, the
// field's default, and is kept to be written back as read. Anything but a text fails as a text field does.
template <class E, std::optional<E> (*Parse)(std::string_view), std::string_view (*Word)(E)>
struct ModeCodec {
    // A kept text wins over the mode's own word. That is what lets an unknown word pass through a
    // load and a save unaltered, while the mode beside it is already the default.
    static std::string text_of(const KeptMode<E>& v) {
        return v.text.empty() ? std::string(Word(v.mode)) : v.text;
    }
    // A known word is stored as the mode alone; an unknown one as E{} with the text beside it.
    // Since an empty text means that nothing was kept, an empty string that Parse does not know is
    // written back as the default's word.
    static void from_text(std::string text, KeptMode<E>& out) {
        if (const auto known = Parse(text))
            out = *known;
        else
            out = KeptMode<E>(E{}, std::move(text));
    }
    void write(json::TokenWriter& w, const KeptMode<E>& v) const { w.string(text_of(v)); }
    json::Value to_value(const KeptMode<E>& v) const { return json::Value(text_of(v)); }
    json::Status read(json::Lexer& lex, KeptMode<E>& out) const {
        std::string text;
        // The text is read into a local first, so a value of the wrong type fails before out is
        // touched.
        if (auto st = json::Str{}.read(lex, text); !st) return st;
        from_text(std::move(text), out);
        return {};
    }
    json::Status read(json::Value& v, json::Road road, KeptMode<E>& out) const {
        std::string text;
        if (auto st = json::Str{}.read(v, road, text); !st) return st;
        from_text(std::move(text), out);
        return {};
    }
    bool equal(const KeptMode<E>& a, const KeptMode<E>& b) const { return a == b; }
};
// The tool is a plain mode: a word that names no tool reads as none and is not kept.
template <class E>
struct ToolCodec {
    void write(json::TokenWriter& w, E v) const { w.string(word_of<E>(v)); }
    json::Value to_value(E v) const { return json::Value(std::string(word_of<E>(v))); }
    json::Status read(json::Lexer& lex, E& out) const {
        std::string text;
        if (auto st = json::Str{}.read(lex, text); !st) return st;
        // The unknown word is lost here: the next save writes the word of E{} in its place, where
        // ModeCodec would write the text as read.
        out = parse_word<E>(text).value_or(E{});
        return {};
    }
    json::Status read(json::Value& v, json::Road road, E& out) const {
        std::string text;
        if (auto st = json::Str{}.read(v, road, text); !st) return st;
        out = parse_word<E>(text).value_or(E{});
        return {};
    }
    bool equal(E a, E b) const { return a == b; }
};
template <class E>
using WordCodec = ModeCodec<E, &parse_word<E>, &word_of<E>>;
using MaskViewCodec = ModeCodec<pipeline::MaskView, &pipeline::parse_mask_view, &pipeline::mask_view_text>;

// The renaming component as an array of three: mask id, component position, text.
struct RenamingCodec {
    // Shared by both read functions, so a wrong type and a wrong length are described in the same
    // terms whichever way the data came.
    static constexpr std::string_view kExpected = "a tuple of size 3";
    // The order of these three elements is the format. Both read functions take them by position,
    // so a change here must be made in all of them and in to_value.
    void write(json::TokenWriter& w, const RenamingComponent& v) const {
        w.begin_array();
        w.u64(v.mask);
        w.u64(v.component);
        w.string(v.text);
        w.end_array();
    }
    json::Value to_value(const RenamingComponent& v) const {
        json::Value a = json::Value::array();
        a.push_back(v.mask);
        a.push_back(v.component);
        a.push_back(v.text);
        return a;
    }
    json::Status read(json::Lexer& lex, RenamingComponent& out) const {
        if (lex.peek() != json::Peek::Array) return json::fail(lex.invalid_type(kExpected));
        if (auto st = lex.enter_array(); !st) return st;
        // Must be called before each element is read: it steps to element i and fails if the array
        // closes there. For [5, 1] the third call finds the end and reports "invalid length 2,
        // expected a tuple of size 3".
        const auto next = [&](std::size_t i) -> json::Status {
            auto more = lex.next_element();
            if (!more) return json::fail(std::move(more).error());
            if (!*more)
                return json::fail(
                    lex.error_before_close(fmt::format("invalid length {}, expected {}", i, kExpected)));
            return {};
        };
        if (auto st = next(0); !st) return st;
        // The elements go directly into out, so a failure on a later one leaves the earlier ones
        // already changed.
        if (auto st = json::Int<std::uint32_t>{}.read(lex, out.mask); !st) return st;
        if (auto st = next(1); !st) return st;
        if (auto st = json::Int<std::uint64_t>{}.read(lex, out.component); !st) return st;
        if (auto st = next(2); !st) return st;
        if (auto st = json::Str{}.read(lex, out.text); !st) return st;
        return lex.end_array_exact();
    }
    json::Status read(json::Value& v, json::Road road, RenamingComponent& out) const {
        if (!v.is_array()) return json::fail(json::Error(json::invalid_type(json::describe(v), kExpected)));
        auto& a = v.as_array();
        // The length is settled before any indexing, so a[0] to a[2] exist below. Too long and too
        // short are told apart because they carry different messages.
        if (a.size() > 3) return json::fail(json::Error(json::too_long_message(road, a.size(), 3)));
        if (a.size() < 3)
            return json::fail(
                json::Error(fmt::format("invalid length {}, expected {}", a.size(), kExpected)));
        if (auto st = json::Int<std::uint32_t>{}.read(a[0], road, out.mask); !st) return st;
        if (auto st = json::Int<std::uint64_t>{}.read(a[1], road, out.component); !st) return st;
        return json::Str{}.read(a[2], road, out.text);
    }
    bool equal(const RenamingComponent& a, const RenamingComponent& b) const { return a == b; }
};

}  // namespace

}  // namespace vm::ui::shell

namespace vm::ui::kit {
// Stands in the namespace of Locale because an unqualified call with type_identity<Locale> is
// looked up there by its template argument, not in shell, where the codec lives.
constexpr auto json_codec(std::type_identity<Locale>) {
    return shell::LocaleCodec{};
}
}  // namespace vm::ui::kit

namespace vm::ui::shell {
constexpr auto json_codec(std::type_identity<RenamingComponent>) {
    return RenamingCodec{};
}

// The strings are the keys in the JSON, and the member pointers say where each value goes. A
// member may be renamed freely, but a changed string no longer matches data already written.
constexpr auto json_schema(std::type_identity<Proof>) {
    using namespace vm::json;
    return record<Proof>("Proof", field<&Proof::space>("space"), field<&Proof::destWarning>("destWarning"),
                         field<&Proof::displayWarning>("displayWarning"));
}

constexpr auto json_schema(std::type_identity<AppSettings>) {
    using namespace vm::json;
    using S = AppSettings;
    return record<S>("AppSettings", field<&S::libraryPath>("libraryPath"),
                     field<&S::startupView>("startupView"), field<&S::confirmDelete>("confirmDelete"),
                     field<&S::gpu>("gpu"), field<&S::previewLimit>("previewLimit"),
                     field<&S::externalEditor>("externalEditor"), field<&S::memoryMb>("memoryMb"),
                     field<&S::filmNames>("filmNames"), field<&S::filmBadges>("filmBadges"),
                     field<&S::gridBadges>("gridBadges"), field<&S::keymap>("keymap"));
}

constexpr auto json_schema(std::type_identity<UiState>) {
    using namespace vm::json;
    using S = UiState;
    // Handed to the plain float fields below, so that one oversized number in a settings file
    // reads as an infinity instead of failing the whole read. The repair comes later, in sanitized
    // or finite_copy.
    constexpr WideF32 f{};
    // What is not listed is transient: dialog, hoverPreview and status have no key, so they are
    // not written and do not count as a difference in same_saved. Fields given a codec here use it
    // instead of the one found by their type.
    return record<S>("UiState", field<&S::language>("language"), field<&S::view>("view"),
                     field<&S::leftPanel>("leftPanel"), field<&S::right>("right"),
                     field<&S::leftWidth>("leftWidth", f), field<&S::rightWidth>("rightWidth", f),
                     field<&S::presets>("presets"), field<&S::presetThumbs>("presetThumbs"),
                     field<&S::filmstrip>("filmstrip"), field<&S::zoom>("zoom", ZoomCodec{}),
                     field<&S::pan>("pan", json::Fixed<WideF32, 2>{}), field<&S::clickZoom>("clickZoom"),
                     field<&S::beforeAfter>("beforeAfter"), field<&S::thumbSize>("thumbSize", f),
                     field<&S::openSections>("openSections"), field<&S::openFlyouts>("openFlyouts"),
                     field<&S::singlePanel>("singlePanel"), field<&S::showClipping>("showClipping"),
                     field<&S::histogram>("histogram"), field<&S::softProof>("softProof"),
                     field<&S::proof>("proof"), field<&S::maskOverlay>("maskOverlay"),
                     field<&S::maskOverlayMode>("maskOverlayMode", MaskViewCodec{}),
                     field<&S::maskOverlayColor>("maskOverlayColor"),
                     field<&S::maskOverlayOpacity>("maskOverlayOpacity", f), field<&S::maskPins>("maskPins"),
                     field<&S::cropOverlayOrient>("cropOverlayOrient"), field<&S::cropOverlay>("cropOverlay"),
                     field<&S::showFilenames>("showFilenames"),
                     field<&S::gridInfo>("gridInfo", WordCodec<GridInfo>{}),
                     field<&S::showCounts>("showCounts"), field<&S::faceBoxes>("faceBoxes"),
                     field<&S::collapsedSidebar>("collapsedSidebar"),
                     field<&S::hiddenLocations>("hiddenLocations"), field<&S::search>("search"),
                     field<&S::renamingComponent>("renamingComponent"),
                     field<&S::curveChannel>("curveChannel", WordCodec<CurveChannel>{}),
                     field<&S::mixerMode>("mixerMode", WordCodec<MixerBand>{}),
                     field<&S::gradingMode>("gradingMode", WordCodec<GradingPage>{}),
                     field<&S::tool>("tool", ToolCodec<Tool>{}), field<&S::brushSize>("brushSize", f),
                     field<&S::brushFeather>("brushFeather", f), field<&S::brushFlow>("brushFlow", f),
                     field<&S::brushErase>("brushErase"), field<&S::brushAutoMask>("brushAutoMask"),
                     field<&S::removeSize>("removeSize", f), field<&S::removeFeather>("removeFeather", f),
                     field<&S::removeOpacity>("removeOpacity", f), field<&S::pointColor>("pointColor"),
                     field<&S::pointColorVisualize>("pointColorVisualize"), field<&S::eye>("eye"),
                     field<&S::eyePet>("eyePet"), field<&S::visualizeSpots>("visualizeSpots"),
                     field<&S::spotsThreshold>("spotsThreshold", f), field<&S::filterBar>("filterBar"),
                     field<&S::localRoots>("localRoots"), field<&S::autoAdvance>("autoAdvance"),
                     field<&S::fullscreen>("fullscreen"), field<&S::secondWindow>("secondWindow"),
                     field<&S::infoOverlay>("infoOverlay"), field<&S::navigator>("navigator"),
                     field<&S::settings>("settings"))
        .with_default(&UiState::make_default);
}

// ---- the record -----------------------------------------------------------------------------------

UiState UiState::make_default() {
    // The schema takes its default from this function rather than from a bare UiState, because the
    // language is worked out at run time.
    UiState s;
    s.language = kit::i18n::default_language();
    return s;
}

// Returns a repaired copy and leaves the original alone. Besides the ranges it applies what holds
// at startup, such as the chosen first view, so using it on a running state would also close the
// dialog and leave fullscreen.
UiState UiState::sanitized() const {
    UiState s = *this;
    // An infinity needs no test of its own here: clamp brings it to 480 or 90.
    s.thumbSize = std::clamp(s.thumbSize, 90.0f, 480.0f);
    // A width that is not finite takes the standard width, not the nearest limit: 1e39 in the file
    // reads as an infinity and gives 268, while 900 is clamped to 480.
    s.leftWidth = std::isfinite(s.leftWidth) ? std::clamp(s.leftWidth, 200.0f, 480.0f) : 268.0f;
    s.rightWidth = std::isfinite(s.rightWidth) ? std::clamp(s.rightWidth, 250.0f, 520.0f) : 270.0f;
    s.brushSize = std::clamp(s.brushSize, 0.002f, 0.5f);
    const UiState d;
    for (std::size_t i = 0; i < s.pan.size(); ++i)
        if (!std::isfinite(s.pan[i])) s.pan[i] = d.pan[i];
    // The percentage matters only in percent mode. When it is not finite the whole zoom is
    // replaced, mode included, since a mode without a usable number says nothing.
    if (s.zoom.mode == Zoom::Mode::percent && !std::isfinite(s.zoom.percent)) s.zoom = d.zoom;
    s.fullscreen = false;
    s.dialog.reset();
    // Only the listed limits pass; any other number, for example 2000, becomes 0.
    switch (s.settings.previewLimit) {
        case 0:
        case 1600:
        case 2560:
        case 3840:
        case 5120:
            break;
        default:
            s.settings.previewLimit = 0;
    }
    // StartupView::last matches neither test and so keeps the view that was saved.
    if (s.settings.startupView == StartupView::grid) s.view = ViewMode::photoGrid;
    if (s.settings.startupView == StartupView::detail) s.view = ViewMode::detail;
    return s;
}

namespace {
// Erasing comes first and doubles as the test: if the list shrank, the name was in it and the
// toggle is done, with any duplicates gone too. Otherwise the name is appended, after clearing the
// list when single is set. With single, toggling b in [a] gives [b], and toggling b again gives an
// empty list.
void toggle_in(std::vector<std::string>& list, std::string_view name, bool single) {
    const auto before = list.size();
    std::erase_if(list, [&](const std::string& s) { return s == name; });
    if (list.size() != before) return;
    if (single) list.clear();
    list.emplace_back(name);
}
}  // namespace

void UiState::toggle_section(std::string_view name) {
    // Sections alone obey singlePanel; flyouts and sidebar sections can be open or collapsed side
    // by side.
    toggle_in(openSections, name, singlePanel);
}
void UiState::toggle_flyout(std::string_view name) {
    toggle_in(openFlyouts, name, false);
}
void UiState::toggle_sidebar_section(std::string_view name) {
    toggle_in(collapsedSidebar, name, false);
}

// Compares through the schema, field by field with the codecs above, so a change in a transient
// member does not make the state look unsaved.
bool UiState::same_saved(const UiState& other) const {
    return json::equal(*this, other);
}

namespace {
// Every float field that holds no finite number takes its default, so the text reads back.
UiState finite_copy(const UiState& in) {
    UiState s = in;
    const UiState d;
    // This list is kept by hand and matches the fields that use WideF32 in the schema. A new float
    // field must be added to both, because JSON has no number for an infinity or a NaN.
    for (float UiState::*m :
         {&UiState::leftWidth, &UiState::rightWidth, &UiState::thumbSize, &UiState::maskOverlayOpacity,
          &UiState::brushSize, &UiState::brushFeather, &UiState::brushFlow, &UiState::removeSize,
          &UiState::removeFeather, &UiState::removeOpacity, &UiState::spotsThreshold})
        if (!std::isfinite(s.*m)) s.*m = d.*m;
    for (std::size_t i = 0; i < s.pan.size(); ++i)
        if (!std::isfinite(s.pan[i])) s.pan[i] = d.pan[i];
    // The same rule as in sanitized: outside percent mode the number is left as it is.
    if (s.zoom.mode == Zoom::Mode::percent && !std::isfinite(s.zoom.percent)) s.zoom = d.zoom;
    return s;
}
}  // namespace

// Works on a copy, so saving does not alter the running state. Only numbers that are not finite
// are replaced; a finite value out of range is written as it stands.
std::string to_settings_file(const UiState& state) {
    return json::to_indented(finite_copy(state));
}

// The result is what the text says, before any repair: a width can still be an infinity or out of
// range until sanitized is applied. A parse failure comes back as text.
base::expected<UiState, std::string> from_settings_file(std::string_view text) {
    auto r = json::from_text<UiState>(text);
    if (!r) return base::unexpected(r.error().to_string());
    return std::move(*r);
}

json::Value to_value(const UiState& state) {
    return json::to_value(state);
}

// Takes the value by value and moves it into the reader, so a caller that still needs it must pass
// a copy.
base::expected<UiState, std::string> from_value(json::Value value) {
    auto r = json::from_value<UiState>(std::move(value));
    if (!r) return base::unexpected(r.error().to_string());
    return std::move(*r);
}

}  // namespace vm::ui::shell
