#pragma once
// The dialog frame: once per frame `show` draws the open dialog over a dim layer in a centred window,
// the body of its kind on a working copy, the row of Cancel and confirm buttons, and handles Escape;
// confirming runs `dialogs::confirm_dialog`, and the working copy is written back unless something
// replaced the dialog during the frame. Bodies lay out their rows with `field` and `choices`.

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <utility>

namespace vm::ui::dialogs {

class Dialog;

ButtonRow button_row(const dialogs::Dialog& dialog, const ModelFacts& model);

// What the frame does with a failed confirmation of this kind.
OnError on_error(const dialogs::Dialog& dialog);

// The toast of a failed confirmation: the failure's reason (of parameters a command refused, without the
// command's name) in the interface language, from the message catalogue.
std::string failure_text(std::string_view error);

// Applies the result of confirming `working` as the window does, whoever confirmed it: whether the
// dialog closes. A failure of a kind that stays open shows its text (a toast, or the model offer's
// error); the model offer also stays open after a success while its model is still missing.
bool closes_after(shell::VelmoraApp& app, dialogs::Dialog& working,
                  const base::expected<json::Value, std::string>& result);

// Default window size of each kind, in points.
float default_width(const dialogs::Dialog& dialog);

// Draws the open dialog of `app` in the current GUI context; nothing when none is open.
void show(shell::VelmoraApp& app);

// The body of the open dialog's kind, editing `working` (in bodies.cpp).
void body(shell::VelmoraApp& app, dialogs::Dialog& working, Flags& flags, const kit::Tokens& tokens);

// --- Row helpers of dialog bodies.

// Starts a labelled row: the label (English, translated) in a cell at least 78 points wide and 24 high;
// the caller draws the row's body, then calls `end_field`.
void begin_field(std::string_view label);
void end_field();

// One labelled row: the label cell, then `body()` in the rest of the row; answers what the body answers.
template <class Body>
decltype(auto) field(std::string_view label, Body&& body) {
    begin_field(label);
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
        std::forward<Body>(body)();
        end_field();
    } else {
        decltype(auto) result = std::forward<Body>(body)();
        end_field();
        return result;
    }
}

// A labelled row of text buttons 4 points apart, one per label (English, translated), registered as
// "button:{id}-{i}"; the button `selected` is drawn selected. Answers the index clicked in this frame.
std::optional<std::size_t> choice_row(std::string_view label, std::string_view id,
                                      std::span<const std::string_view> labels,
                                      std::optional<std::size_t> selected);

template <class T>
struct Choice {
    T value;
    std::string_view label;  // English
};

// A `choice_row` over `options`: the option whose value equals `value` is selected; a click sets `value`
// to its option's value. Answers whether `value` changed.
template <class T, std::size_t N>
bool choices(std::string_view label, std::string_view id, const Choice<T> (&options)[N], T& value) {
    std::string_view labels[N];
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < N; ++i) {
        labels[i] = options[i].label;
        if (!selected && options[i].value == value) selected = i;
    }
    const auto clicked = choice_row(label, id, labels, selected);
    if (!clicked || options[*clicked].value == value) return false;
    value = options[*clicked].value;
    return true;
}

// A one-line text field as wide as the row, editing `text`, showing `hint` (English, translated) while
// empty (as it is when `translate_hint` is false); registered as "field:{id}". With `keep_focus` it asks
// for the keyboard every frame it does not have it. Answers what happened to it in this frame.
struct TextField {
    bool changed = false;
    bool deactivated = false;  // the field lost the keyboard
    bool enter = false;        // Enter was pressed
};
TextField text_field(std::string_view id, std::string& text, std::string_view hint, bool keep_focus,
                     bool translate_hint = true);

}  // namespace vm::ui::dialogs
