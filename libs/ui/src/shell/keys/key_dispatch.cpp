/*
 * Turns key events into presses and runs what each press asks for. words_of gathers, without
 * running anything, the built-in aliases, the keymap commands and the rating and label digits that
 * match one press. handle then runs the aliases through alias and the other words through action,
 * which first looks in kKeyRows for a different meaning in the current view or panel. in_turn asks
 * words_of the same question only to classify the press. A chord the user bound switches off the
 * alias or digit on that same chord.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <engine/session/session.hpp>
#include <string>
#include <string_view>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/keys/key_dispatch.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::shell::shortcuts {
namespace {

using keymap::Key;
using keymap::KeyChord;

// Key codes of the window library beyond those input.hpp names.
namespace code {
constexpr int kApostrophe = 39;
constexpr int kComma = 44;
constexpr int kMinus = 45;
constexpr int kPeriod = 46;
constexpr int kSlash = 47;
constexpr int kDigit0 = 48;
constexpr int kDigit9 = 57;
constexpr int kSemicolon = 59;
constexpr int kEqual = 61;
constexpr int kLetterA = 65;
constexpr int kLetterZ = 90;
constexpr int kLeftBracket = 91;
constexpr int kBackslash = 92;
constexpr int kRightBracket = 93;
constexpr int kGraveAccent = 96;
constexpr int kWorld1 = 161;  // the key beside left Shift on ISO keyboards
constexpr int kF1 = 290;
constexpr int kF25 = 314;
constexpr int kKeypad0 = 320;
constexpr int kKeypad9 = 329;
constexpr int kKeypadDecimal = 330;
constexpr int kKeypadDivide = 331;
constexpr int kKeypadSubtract = 333;
constexpr int kKeypadAdd = 334;
constexpr int kKeypadEqual = 336;
constexpr int kLeftShift = 340;
constexpr int kLeftControl = 341;
constexpr int kLeftAlt = 342;
constexpr int kLeftSuper = 343;
constexpr int kRightShift = 344;
constexpr int kRightControl = 345;
constexpr int kRightAlt = 346;
constexpr int kRightSuper = 347;
}  // namespace code

// Relies on Key listing the letters, the digits and the function keys each as an unbroken run;
// reordering that enum would silently change which keys the callers get.
Key offset(Key first, int by) {
    return static_cast<Key>(static_cast<int>(first) + by);
}

// Names the key by its code, whatever character it types. The code ranges are turned into keys by
// subtraction: code 67 is 67 - 65 = 2 steps past Key::A. A code not listed here gives none.
std::optional<Key> key_of_code(int c) {
    namespace k = kit::input::keys;
    if (c >= code::kLetterA && c <= code::kLetterZ) return offset(Key::A, c - code::kLetterA);
    if (c >= code::kDigit0 && c <= code::kDigit9) return offset(Key::Num0, c - code::kDigit0);
    // Keypad digits become the ordinary digits, so keypad 3 (323 - 320) rates a photo just as the
    // 3 of the top row does.
    if (c >= code::kKeypad0 && c <= code::kKeypad9) return offset(Key::Num0, c - code::kKeypad0);
    if (c >= code::kF1 && c <= code::kF25) return offset(Key::F1, c - code::kF1);
    switch (c) {
        case k::kSpace:
            return Key::Space;
        case code::kApostrophe:
            return Key::Quote;
        case code::kComma:
            return Key::Comma;
        case code::kMinus:
        case code::kKeypadSubtract:
            return Key::Minus;
        case code::kPeriod:
        case code::kKeypadDecimal:
            return Key::Period;
        case code::kSlash:
        case code::kKeypadDivide:
            return Key::Slash;
        case code::kSemicolon:
            return Key::Semicolon;
        case code::kEqual:
        case code::kKeypadEqual:
            return Key::Equals;
        case code::kKeypadAdd:
            return Key::Plus;
        case code::kLeftBracket:
            return Key::OpenBracket;
        case code::kBackslash:
            return Key::Backslash;
        case code::kRightBracket:
            return Key::CloseBracket;
        case code::kGraveAccent:
            return Key::Backtick;
        case code::kWorld1:
            return Key::IntlBackslash;
        case k::kEscape:
            return Key::Escape;
        case k::kEnter:
        case k::kKeypadEnter:
            return Key::Enter;
        case k::kTab:
            return Key::Tab;
        // Key::Delete is the backspace key in this naming; the key the window library calls delete
        // is ForwardDelete below. matches lets the second stand in for the first.
        case k::kBackspace:
            return Key::Delete;
        case k::kInsert:
            return Key::Insert;
        case k::kDelete:
            return Key::ForwardDelete;
        case k::kRight:
            return Key::Right;
        case k::kLeft:
            return Key::Left;
        case k::kDown:
            return Key::Down;
        case k::kUp:
            return Key::Up;
        case k::kPageUp:
            return Key::PageUp;
        case k::kPageDown:
            return Key::PageDown;
        case k::kHome:
            return Key::Home;
        case k::kEnd:
            return Key::End;
        case code::kLeftShift:
            return Key::ShiftLeft;
        case code::kLeftControl:
            return Key::CtrlLeft;
        case code::kLeftAlt:
            return Key::AltLeft;
        case code::kLeftSuper:
            return Key::SuperLeft;
        case code::kRightShift:
            return Key::ShiftRight;
        case code::kRightControl:
            return Key::CtrlRight;
        case code::kRightAlt:
            return Key::AltRight;
        case code::kRightSuper:
            return Key::SuperRight;
        default:
            return std::nullopt;
    }
}

// The key a typed character names; none for characters no key is named after.
std::optional<Key> key_of_character(char32_t c) {
    // Both cases give the same key, as Shift is carried separately in the modifiers. Symbols are
    // named by what was typed: "!" is Exclamationmark and not the digit 1, which is why matches
    // also looks at the physical key for shifted digits.
    if (c >= U'a' && c <= U'z') return offset(Key::A, static_cast<int>(c - U'a'));
    if (c >= U'A' && c <= U'Z') return offset(Key::A, static_cast<int>(c - U'A'));
    if (c >= U'0' && c <= U'9') return offset(Key::Num0, static_cast<int>(c - U'0'));
    switch (c) {
        case U' ':
            return Key::Space;
        case U':':
            return Key::Colon;
        case U',':
            return Key::Comma;
        case U'\\':
            return Key::Backslash;
        case U'/':
            return Key::Slash;
        case U'|':
            return Key::Pipe;
        case U'?':
            return Key::Questionmark;
        case U'!':
            return Key::Exclamationmark;
        case U'[':
            return Key::OpenBracket;
        case U']':
            return Key::CloseBracket;
        case U'{':
            return Key::OpenCurlyBracket;
        case U'}':
            return Key::CloseCurlyBracket;
        case U'`':
            return Key::Backtick;
        case U'-':
            return Key::Minus;
        case U'.':
            return Key::Period;
        case U'+':
            return Key::Plus;
        case U'=':
            return Key::Equals;
        case U';':
            return Key::Semicolon;
        case U'\'':
            return Key::Quote;
        default:
            return std::nullopt;
    }
}

bool is_digit(Key key) {
    return key >= Key::Num0 && key <= Key::Num9;
}

// The built-in extra shortcuts: not bindable, switched off by a user binding of the same chord.
struct Alias {
    // Read by keymap::parse at each press; a text it cannot parse leaves the row without effect.
    std::string_view shortcut;
    std::string_view command;
    // JSON text, parsed only once the chord matches. An "advance" member on a targeted command is
    // an instruction to alias, which removes it before the command runs.
    std::string_view params;
};
// Every row that matches a press runs, in this order. The array's count has to be raised with each
// added row, or the table does not compile.
constexpr std::array<Alias, 23> kAliases{{
    {"Cmd+D", "library.selectNone", "{}"},
    {"Shift+E", "dialog.export", "{}"},
    {"Cmd+E", "app.exportPrevious", "{}"},
    {"Space", "view.zoomToggle", "{}"},
    {"Shift+M", "version.create", "{}"},
    {"Shift+X", "photo.flag", R"({"flag": "reject", "advance": true})"},
    {"Shift+Z", "photo.flag", R"({"flag": "pick", "advance": true})"},
    {"Shift+U", "photo.flag", R"({"flag": "none", "advance": true})"},
    {"Shift+6", "photo.label", R"({"label": "red", "advance": true})"},
    {"Shift+7", "photo.label", R"({"label": "yellow", "advance": true})"},
    {"Shift+8", "photo.label", R"({"label": "green", "advance": true})"},
    {"Shift+9", "photo.label", R"({"label": "blue", "advance": true})"},
    // "Shift+{" and "Shift+}": a brace typed with Shift, in the key names the shortcut parser reads.
    {"Shift+OpenCurlyBracket", "brush.featherLess", "{}"},
    {"Shift+CloseCurlyBracket", "brush.featherMore", "{}"},
    {"Alt+1", "keyword.toggleFromSet", R"({"index": 1})"},
    {"Alt+2", "keyword.toggleFromSet", R"({"index": 2})"},
    {"Alt+3", "keyword.toggleFromSet", R"({"index": 3})"},
    {"Alt+4", "keyword.toggleFromSet", R"({"index": 4})"},
    {"Alt+5", "keyword.toggleFromSet", R"({"index": 5})"},
    {"Alt+6", "keyword.toggleFromSet", R"({"index": 6})"},
    {"Alt+7", "keyword.toggleFromSet", R"({"index": 7})"},
    {"Alt+8", "keyword.toggleFromSet", R"({"index": 8})"},
    {"Alt+9", "keyword.toggleFromSet", R"({"index": 9})"},
}};

// The colour labels of the digit keys 6 to 9 (purple has no key).
constexpr std::array<std::string_view, 4> kDigitLabels{"red", "yellow", "green", "blue"};
// The digit is this plus the index into kDigitLabels: index 2 is digit 8, green. The rating digits
// end at 5, so no digit both rates and labels.
constexpr int kFirstLabelDigit = 6;
constexpr int kLastRatingDigit = 5;

bool is_grid(ViewMode view) {
    return view == ViewMode::photoGrid || view == ViewMode::squareGrid;
}

bool user_chord(const std::vector<KeyChord>& chords, const KeyChord& chord) {
    for (const auto& c : chords)
        if (c == chord) return true;
    return false;
}

// Builds a chord with no modifier but an optional Shift, for the digit keys that words_of checks.
KeyChord plain(Key key, bool shift = false) {
    KeyChord chord;
    chord.key = key;
    chord.mods.shift = shift;
    return chord;
}

// In the loupe the active photo is on screen even when the view no longer lists it (a rating took it out
// of the filter): a key acts on it then, not on the selected photos the view hides.
void target_shown_active(VelmoraApp& app, json::Value& params) {
    // Parameters that already name their photos are left alone, and so is every view but the
    // loupe.
    if (app.state().view != ViewMode::detail || !params.is_object() || params.find("ids") != nullptr) return;
    engine::Session& session = app.session();
    const auto active = session.active();
    if (!active) return;
    // If the active photo is still listed, the command's usual choice of photos stands; ids are
    // set only when the list has lost it.
    const auto shown = session.visible();
    if (std::find(shown->begin(), shown->end(), *active) != shown->end()) return;
    json::Array ids(1);
    ids.front() = json::Value(active->value);
    params.set("ids", json::Value(std::move(ids)));
}

// Runs a rating, flag or label command on the photo in focus; true when it succeeded.
bool run_targeted(VelmoraApp& app, std::string_view id, json::Value params) {
    // The comparison views choose first: if this puts "ids" into the parameters, the next call
    // leaves them as they are.
    registry().compare_target(app, params);
    target_shown_active(app, params);
    // A failure is reported only through the result, without a toast; the callers use it to decide
    // whether to move on.
    return app.run(id, std::move(params)).has_value();
}

// Runs a command; the errors of the rows that show theirs are shown, the others dropped.
void run_plain(VelmoraApp& app, std::string_view id, json::Value params) {
    auto result = app.run(id, std::move(params));
    if (!result && menus::shows_failure(id)) app.toast_for(result.error(), kConfirmToastSeconds);
}

void toast(VelmoraApp& app, std::string_view english) {
    app.toast_for(std::string(kit::i18n::tr(english)), kConfirmToastSeconds);
}

// The commands a key runs with a word of confirmation after them (English).
struct ActionToast {
    std::string_view id;
    std::string_view toast;
};
// The texts stay in English here because toast translates them when they are shown.
constexpr ActionToast kActionToasts[] = {
    {"edit.undo", "Undo"},
    {"edit.redo", "Redo"},
    {"photo.pick", "Flagged as Pick"},
    {"photo.reject", "Flagged as Reject"},
    {"photo.unflag", "Unflagged"},
};

// The word of confirmation after `id`, if it has one.
void action_toast(VelmoraApp& app, std::string_view id) {
    for (const ActionToast& row : kActionToasts)
        if (row.id == id) toast(app, row.toast);
}

// The commands a key runs on the photo in focus, advancing after it when asked.
constexpr std::string_view kTargetedCommands[] = {"photo.flag", "photo.rate", "photo.label"};
// In a slideshow this command's key pauses or resumes the show instead.
constexpr std::string_view kSlideshowPause = "view.zoomToggle";

void alias(VelmoraApp& app, std::string_view id, json::Value params) {
    UiState& s = app.state();
    if (id == kSlideshowPause && s.slideshow) {
        const bool was_running = !s.slideshow->paused;
        s.slideshow->paused = was_running;
        // Set anew both when pausing and when resuming, so a resumed show keeps the current photo
        // for a whole interval. With an interval of 5 s and a pause of 40 s, the next photo comes
        // 5 s after resuming, not at once.
        s.slideshow->next = app.frame_time() + s.slideshow->interval;
        toast(app, was_running ? "Slideshow paused" : "Slideshow resumed");
        return;
    }
    if (std::ranges::find(kTargetedCommands, id) != std::end(kTargetedCommands)) {
        bool advance = false;
        if (params.is_object()) {
            // Read before the erase below, which ends the life of the value this points to.
            // Anything but the JSON value true counts as not asking to advance.
            const json::Value* a = params.find("advance");
            advance = a != nullptr && a->is_bool() && a->as_bool();
            params.as_object().erase("advance");
        }
        // The command runs first, and the step to the next photo follows only if it succeeded and
        // either the row or the user's setting asks for it.
        if (run_targeted(app, id, std::move(params)) && (advance || s.autoAdvance))
            registry().compare_advance(app);
        return;
    }
    run_plain(app, id, std::move(params));
}

void album_target_toast(VelmoraApp& app, const json::Value& result) {
    // Counts the photos a command without parameters acts on, which is how album.toggleTarget was
    // called.
    const std::size_t n = app.session().targets(json::Value::object()).size();
    const std::string photos = fmt::format("{} photo{}", n, n == 1 ? "" : "s");
    const json::Value* name = result.find("name");
    const std::string album = name != nullptr && name->is_string() ? name->as_string() : "Quick Collection";
    // Only the boolean true gives the "Added" message; a missing or differently typed value gives
    // the other.
    const json::Value* added = result.find("added");
    if (added != nullptr && added->is_bool() && added->as_bool())
        app.toast_for(kit::i18n::format("Added {} to {}", photos, album), kConfirmToastSeconds);
    else
        app.toast_for(kit::i18n::format("Removed {} from {}", photos, album), kConfirmToastSeconds);
}

// The last rule of the action table: the id with {}, then its toast.
void run_action(VelmoraApp& app, const std::string& id) {
    run_plain(app, id, json::Value::object());
    action_toast(app, id);
}

// Where a key lands: the program, and whether the crop aspect turned during this press.
struct KeyContext {
    // Both members are references, so a context is good only during the call of action that builds
    // it.
    VelmoraApp& app;
    bool& aspect_rotated;
};

bool compare_views(const KeyContext& c) {
    const ViewMode view = c.app.state().view;
    return view == ViewMode::compare || view == ViewMode::survey;
}
bool in_grid(const KeyContext& c) {
    return is_grid(c.app.state().view);
}
bool always_here(const KeyContext&) {
    return true;
}
template <RightPanel panel>
bool in_panel(const KeyContext& c) {
    return c.app.state().right == panel;
}
bool outside_crop(const KeyContext& c) {
    return c.app.state().right != RightPanel::crop;
}

// The parameters start empty, so the photo acted on is chosen by run_targeted alone.
void flag_and_advance(const KeyContext& c, std::string_view id) {
    if (run_targeted(c.app, id, json::Value::object()) && c.app.state().autoAdvance)
        registry().compare_advance(c.app);
    action_toast(c.app, id);
}

// std::exchange returns the old value: the first call of a press sees false and runs the command,
// and a second call sees true and does nothing. This matters when one press yields both
// photo.reject and crop.rotateAspect, since both rows lead here.
void rotate_aspect_once(const KeyContext& c) {
    // X is both in the crop panel: the aspect turns once per press.
    if (!std::exchange(c.aspect_rotated, true)) run_plain(c.app, "crop.rotateAspect", json::Value::object());
}

// Taking the id as a reference makes each command a function of its own, which fits the plain
// pointer in KeyRow. The argument must be a constant with static storage, as those below are; a
// string literal does not compile.
template <const std::string_view& id>
void run_instead(const KeyContext& c) {
    run_plain(c.app, id, json::Value::object());
}

constexpr std::string_view kStackToggle = "stack.toggle";
constexpr std::string_view kInfoOverlay = "view.infoOverlay";
constexpr std::string_view kRefreshSource = "spot.refreshSource";
constexpr std::string_view kMaskOverlayColor = "view.maskOverlayColor";
constexpr std::string_view kCropOverlay = "view.cropOverlay";
constexpr std::string_view kCropOverlayOrientation = "view.cropOverlayOrientation";

// A key's word that does something else where it lands: the first row whose word matches and whose
// place holds runs instead of the word's own command (the words are the stored keymap's command ids).
struct KeyRow {
    std::string_view word;
    // Plain function pointers let the table be constexpr. The lambdas in it therefore cannot
    // capture and get everything through the KeyContext.
    bool (*when)(const KeyContext&);
    void (*run)(const KeyContext&);
};
constexpr KeyRow kKeyRows[] = {
    {"panel.presets", &in_grid,
     [](const KeyContext& c) {
         // In the grid this key flags as pick and then calls compare_advance on success, whatever
         // the autoAdvance setting says.
         json::Value p = json::Value::object();
         p.set("flag", "pick");
         if (run_targeted(c.app, "photo.flag", std::move(p))) registry().compare_advance(c.app);
     }},
    {"view.softProof", &in_grid, &run_instead<kStackToggle>},
    {"library.next", &compare_views,
     [](const KeyContext& c) {
         (c.app.state().view == ViewMode::compare ? registry().compare_step : registry().survey_step)(c.app,
                                                                                                      1);
     }},
    {"library.previous", &compare_views,
     [](const KeyContext& c) {
         (c.app.state().view == ViewMode::compare ? registry().compare_step : registry().survey_step)(c.app,
                                                                                                      -1);
     }},
    {"photo.pick", &outside_crop, [](const KeyContext& c) { flag_and_advance(c, "photo.pick"); }},
    {"photo.reject", &outside_crop, [](const KeyContext& c) { flag_and_advance(c, "photo.reject"); }},
    {"photo.unflag", &outside_crop, [](const KeyContext& c) { flag_and_advance(c, "photo.unflag"); }},
    {"photo.reject", &in_panel<RightPanel::crop>, &rotate_aspect_once},
    {"crop.rotateAspect", &in_panel<RightPanel::crop>, &rotate_aspect_once},
    {"panel.info", [](const KeyContext& c) { return c.app.state().fullscreen; }, &run_instead<kInfoOverlay>},
    {"tool.brush", &in_grid,
     [](const KeyContext& c) {
         // The toast is made from the command's result, so a failure shows nothing here.
         if (auto result = c.app.run("album.toggleTarget", json::Value::object()))
             album_target_toast(c.app, *result);
     }},
    {"view.filmstrip",
     [](const KeyContext& c) {
         // Without a selected spot the row does not apply, and the key runs view.filmstrip as
         // usual.
         return c.app.state().right == RightPanel::remove && c.app.session().selected_spot().has_value();
     },
     &run_instead<kRefreshSource>},
    // Outside the crop panel the key does nothing.
    {"crop.rotateAspect", &always_here, [](const KeyContext&) {}},
    // In the loupe the key goes to the spot or the mask selected in its panel, and to nothing in the Red Eye
    // panel; everywhere else, and with no spot or mask selected, it deletes the photos.
    {"photo.delete", &always_here,
     [](const KeyContext& c) {
         // The tests run from the narrowest to the widest. A loupe with the remove panel and a
         // selected spot deletes the spot; the same loupe without one goes on to the last branch
         // and the photos. There confirm_delete is asked first, and photo.delete runs from here
         // only when it returns false. The Red Eye test stands before that call, so no
         // confirmation is opened in that panel.
         const RightPanel right = c.app.state().right;
         const engine::Session& session = c.app.session();
         const bool loupe = c.app.state().view == ViewMode::detail;
         if (loupe && right == RightPanel::remove && session.selected_spot())
             run_plain(c.app, "spot.delete", json::Value::object());
         else if (loupe && right == RightPanel::masking && session.active_mask())
             run_plain(c.app, "mask.delete", json::Value::object());
         else if (!(loupe && right == RightPanel::redEye) && !menus::confirm_delete(c.app))
             run_plain(c.app, "photo.delete", json::Value::object());
     }},
    {"view.cropOverlay", &in_panel<RightPanel::masking>, &run_instead<kMaskOverlayColor>},
    {"view.maskOverlay", &in_panel<RightPanel::crop>, &run_instead<kCropOverlay>},
    {"view.cropOverlay", &in_panel<RightPanel::crop>, &run_instead<kCropOverlayOrientation>},
    {"view.visualizeSpots", &in_panel<RightPanel::crop>,
     [](const KeyContext& c) {
         json::Value p = json::Value::object();
         p.set("aspect", "toggle");
         run_plain(c.app, "crop.aspect", std::move(p));
     }},
};

void action(VelmoraApp& app, const std::string& word, bool& aspect_rotated) {
    UiState& s = app.state();
    if (word.starts_with("rate:")) {
        // Reads the words words_of formats: "rate:3:1" has its single digit at position 5, giving
        // 3, and the ending ":1" marks the press with Shift, which advances whatever the setting.
        const int digit = word[5] - '0';
        json::Value p = json::Value::object();
        p.set("rating", json::Value(static_cast<std::uint64_t>(digit)));
        const bool advance = word.ends_with(":1");
        if (run_targeted(app, "photo.rate", std::move(p)) && (advance || s.autoAdvance))
            registry().compare_advance(app);
        if (digit == 0) {
            toast(app, "Rating cleared");
        } else {
            std::string stars;
            for (int i = 0; i < digit; ++i) stars += "\u2605";
            app.toast_for(kit::i18n::format("Rated {}", stars), kConfirmToastSeconds);
        }
        return;
    }
    if (word.starts_with("label:")) {
        json::Value p = json::Value::object();
        // Skips the six characters of the prefix: "label:red" gives "red".
        p.set("label", word.substr(6));
        if (run_targeted(app, "photo.label", std::move(p)) && s.autoAdvance) registry().compare_advance(app);
        return;
    }
    const KeyContext here{app, aspect_rotated};
    // find_if stops at the first row that fits, so at most one row runs for a word.
    const auto row = std::find_if(std::begin(kKeyRows), std::end(kKeyRows),
                                  [&](const KeyRow& r) { return r.word == word && r.when(here); });
    if (row != std::end(kKeyRows))
        row->run(here);
    else
        run_action(app, word);
}

}  // namespace

KeyPress press_of(const kit::input::Key& event) {
    KeyPress press;
    press.physical = key_of_code(event.logical);
    // The typed character decides when there is one, so shortcuts follow the keyboard layout.
    // Shift+1 typing "!" gives the key Exclamationmark and the physical key Num1. A character that
    // names no key leaves this empty instead of falling back to the physical key.
    press.key = event.character != 0 ? key_of_character(event.character) : press.physical;
    press.mods.shift = (event.mods & kit::input::kShift) != 0;
    press.mods.ctrl = (event.mods & kit::input::kCtrl) != 0;
    press.mods.alt = (event.mods & kit::input::kAlt) != 0;
    // Ctrl serves as the command key, so a shortcut written "Cmd+E" answers to Ctrl+E.
    press.mods.command = press.mods.ctrl;
    return press;
}

std::vector<KeyPress> presses_of(std::span<const kit::input::Key> events) {
    std::vector<KeyPress> out;
    // Releases are dropped and the order of the events is kept.
    for (const auto& e : events)
        if (e.pressed) out.push_back(press_of(e));
    return out;
}

bool matches(std::span<const KeyPress> presses, const KeyChord& chord) {
    for (const auto& p : presses) {
        // A key fits in three ways: it is the chord's own key, it is ForwardDelete for a chord on
        // Delete (not the reverse), or the chord is Shift with a digit and the physical key is
        // that digit. The last makes Shift+3 match where the press types "#".
        const bool key =
            (p.key && (*p.key == chord.key || (*p.key == Key::ForwardDelete && chord.key == Key::Delete))) ||
            (chord.mods.shift && is_digit(chord.key) && p.physical == chord.key);
        // Shift and Alt must agree exactly, so a chord on plain 3 does not answer to Shift+3.
        if (!key || p.mods.shift != chord.mods.shift || p.mods.alt != chord.mods.alt) continue;
        // A chord that names Ctrl needs only Ctrl held, and the command flag is not compared. Any
        // other chord must agree on the command flag: press_of sets it along with Ctrl, so Ctrl+E
        // does not trigger a chord on plain E.
        if (chord.mods.ctrl) {
            if (p.mods.ctrl) return true;
        } else if (p.mods.command == chord.mods.command && (!p.mods.ctrl || p.mods.command)) {
            return true;
        }
    }
    return false;
}

namespace {

// What one press asks for: the built-in extra keys' commands with their parameters, then the words of
// the keymap's shortcuts and of the rating and label digits, in the order they run.
struct Words {
    std::vector<std::pair<std::string, json::Value>> aliases;
    std::vector<std::string> actions;
    bool empty() const noexcept { return aliases.empty() && actions.empty(); }
};

// The chords the user bound, parsed.
std::vector<KeyChord> user_chords(const VelmoraApp& app) {
    std::vector<KeyChord> user;
    // A binding whose text does not parse is left out, so it switches off no built-in key.
    for (const auto& [id, text] : app.state().settings.keymap)
        if (const auto chord = keymap::parse(text)) user.push_back(*chord);
    return user;
}

// The order in which words are added is the order in which handle runs them: keymap commands, then
// ratings, then labels, with the aliases in a list of their own.
Words words_of(const VelmoraApp& app, const std::vector<KeyChord>& user, const KeyPress& press) {
    const std::span<const KeyPress> presses(&press, 1);
    const auto& keys = app.state().settings.keymap;
    Words w;
    // The search does not stop at a match: commands that share a chord are all collected, and
    // action sorts out what each means in the current place.
    for (const auto& b : keymap::bindable()) {
        const auto text = keymap::shortcut_of(keys, b.id);
        const auto chord = text ? keymap::parse(*text) : std::nullopt;
        if (chord && matches(presses, *chord)) w.actions.push_back(b.id);
    }
    for (const auto& a : kAliases) {
        const auto chord = keymap::parse(a.shortcut);
        // The user's binding wins over the alias, whichever command it was given to.
        if (!chord || user_chord(user, *chord) || !matches(presses, *chord)) continue;
        // Text that is not valid JSON becomes a default value; alias reads members only from an
        // object.
        auto params = json::parse(a.params);
        w.aliases.emplace_back(std::string(a.command), params ? std::move(*params) : json::Value());
    }
    // Each digit is checked twice, plain and with Shift: 3 gives "rate:3:0" and Shift+3 gives
    // "rate:3:1". The user's chords are compared separately too, so binding Shift+3 leaves plain 3
    // rating photos.
    for (int d = 0; d <= kLastRatingDigit; ++d) {
        const Key key = offset(Key::Num0, d);
        if (!user_chord(user, plain(key)) && matches(presses, plain(key)))
            w.actions.push_back(fmt::format("rate:{}:0", d));
        if (!user_chord(user, plain(key, true)) && matches(presses, plain(key, true)))
            w.actions.push_back(fmt::format("rate:{}:1", d));
    }
    // Only the plain digits are made into labels here: 7 gives "label:yellow". The same digits
    // with Shift are rows of kAliases, which also advance.
    for (std::size_t i = 0; i < kDigitLabels.size(); ++i) {
        const Key key = offset(Key::Num0, kFirstLabelDigit + static_cast<int>(i));
        if (!user_chord(user, plain(key)) && matches(presses, plain(key)))
            w.actions.push_back(fmt::format("label:{}", kDigitLabels[i]));
    }
    return w;
}

// The words of culling: they mark the photo in focus or step to another, and leave the keys after them
// going where they went. The rating and label digits' words begin with their prefixes.
constexpr std::string_view kCullingWords[] = {"photo.pick", "photo.reject", "photo.unflag", "library.next",
                                              "library.previous"};
// Must stay in step with the words that words_of formats and action takes apart.
constexpr std::string_view kCullingPrefixes[] = {"rate:", "label:"};

bool culling_word(std::string_view word) {
    return std::ranges::find(kCullingWords, word) != std::end(kCullingWords) ||
           std::ranges::any_of(kCullingPrefixes, [&](std::string_view p) { return word.starts_with(p); });
}

}  // namespace

// True when everything the press asks for is culling. The check for emptiness is needed because
// all_of holds for an empty list, which would make an unbound key count. One other command on the
// same chord makes the answer false. Words are judged as they stand, before kKeyRows gives them
// another meaning.
bool in_turn(const VelmoraApp& app, const KeyPress& press) {
    const Words w = words_of(app, user_chords(app), press);
    return !w.empty() && std::ranges::all_of(w.aliases, [](const auto& a) {
        return std::ranges::find(kTargetedCommands, a.first) != std::end(kTargetedCommands);
    }) && std::ranges::all_of(w.actions, culling_word);
}

void handle(VelmoraApp& app, std::span<const KeyPress> presses, bool text_input) {
    // While text is being typed, the keys belong to the text field and run nothing.
    if (text_input || presses.empty()) return;
    // Parsed once for the whole batch, as words_of needs the list for every press.
    const std::vector<KeyChord> user = user_chords(app);
    for (const KeyPress& press : presses) {
        // All the words of a press are gathered before the first one runs, so a command that
        // changes a binding does not change what this press asks for. The places in kKeyRows,
        // however, are tested as each word runs and see what the earlier ones changed.
        Words w = words_of(app, user, press);
        for (auto& [id, params] : w.aliases) alias(app, id, std::move(params));
        // Starts afresh for each press and is shared by its words, which is what limits the crop
        // aspect to one turn per press.
        bool aspect_rotated = false;
        for (const auto& word : w.actions) action(app, word, aspect_rotated);
    }
}

}  // namespace vm::ui::shell::shortcuts
