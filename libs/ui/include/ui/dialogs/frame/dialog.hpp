#pragma once
// The one open modal dialog: each kind carries exactly what that dialog edits or shows.
//
// Opening a dialog stores a new value in `UiState::dialog`, dropping whatever was open; the state holds
// it as the shell's `ModalWindow`, and `open_dialog_of` reads it back as the `Dialog` it is. The dialog
// layer draws a working copy each frame and compares it with the stored value afterwards, so every
// kind is a plain value, cheap to copy and compare. `Dialog` holds one kind through one model, which
// copies and compares it and hands the frame what the kind declares; readers of the open dialog ask it
// for a kind with `get_if`, `get` and `is`.
//
// Each kind is declared in its own folder's header (dialogs/<name>/), which its openers and readers
// include; this header names none. Each kind gives its `window_title` (in English; the dialog layer
// translates it), its `body`, drawn on the working copy (a body may ask the frame to confirm or close through
// `flags`), and its `confirm`, which carries out what its confirm button does with the working copy, through
// `VelmoraApp::run`: the command's result, or its error text. A kind that only shows something
// succeeds with null.
//
// A kind may also declare how the frame shows it, where it differs from the frame's defaults (Cancel
// and OK, closing on a failure, 380 points wide, Escape closing): `buttons` (its row of buttons, given
// the model's state, `model_facts`, when it reads it), `kOnError`, `kWidth`, `kResizable`, `closes_after`
// (what a confirmation's result does to it) and `kRecordsKeys` (Escape may be a key it records).

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/modal_window.hpp>
#include <utility>

namespace vm::ui::shell {
struct UiState;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs {

// A kind of dialog: a plain value, copied and compared, that draws its body on a working copy and
// carries out its confirm (see the file's comment for what else it may declare).
template <class Kind>
concept DialogKind = requires(Kind& kind, const Kind& held, shell::VelmoraApp& app, dialogs::Flags& flags,
                              const kit::Tokens& tokens) {
    kind.body(app, flags, tokens);
    { held.confirm(app) } -> std::same_as<dialogs::Answer>;
};

// The open dialog: a value holding one kind, copied deeply and compared as the kind it holds.
class Dialog final : public shell::ModalWindow {
  public:
    template <class Kind>
    requires(!std::same_as<Kind, Dialog> && DialogKind<Kind>) Dialog(Kind kind)
        : held_(std::make_unique<Held<Kind>>(std::move(kind))) {}
    Dialog(const Dialog& other) : shell::ModalWindow(other), held_(other.held_->clone()) {}
    Dialog(Dialog&&) noexcept = default;
    Dialog& operator=(const Dialog& other) {
        held_ = other.held_->clone();
        return *this;
    }
    Dialog& operator=(Dialog&&) noexcept = default;
    ~Dialog() = default;

    // The kind held, when it is `Kind`; null otherwise.
    template <DialogKind Kind>
    Kind* get_if() noexcept {
        return is<Kind>() ? &static_cast<Held<Kind>&>(*held_).kind : nullptr;
    }
    template <DialogKind Kind>
    const Kind* get_if() const noexcept {
        return is<Kind>() ? &static_cast<const Held<Kind>&>(*held_).kind : nullptr;
    }
    // The kind held; throws `std::bad_cast` when it holds another.
    template <DialogKind Kind>
    Kind& get() {
        if (!is<Kind>()) throw std::bad_cast();
        return *get_if<Kind>();
    }
    template <DialogKind Kind>
    const Kind& get() const {
        if (!is<Kind>()) throw std::bad_cast();
        return *get_if<Kind>();
    }
    template <DialogKind Kind>
    bool is() const noexcept {
        return held_->tag() == tag_of<Kind>();
    }

    // Which kind it holds: the same for every dialog of one kind, different for any two kinds.
    const void* kind_tag() const noexcept { return held_->tag(); }

    // A deep copy (every text, list and JSON value copied).
    Dialog clone() const { return *this; }

    // What the kind gives the frame (dialogs/frame/frame.hpp applies the frame's defaults where a kind
    // declares nothing).
    std::string window_title(bool sam_by_hand) const { return held_->window_title(sam_by_hand); }
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens) {
        held_->body(app, flags, tokens);
    }
    dialogs::Answer confirm(shell::VelmoraApp& app) const { return held_->confirm(app); }
    std::optional<dialogs::ButtonRow> buttons(const dialogs::ModelFacts& model) const {
        return held_->buttons(model);
    }
    std::optional<dialogs::ModelFacts> model_facts(shell::VelmoraApp& app) const {
        return held_->model_facts(app);
    }
    std::optional<bool> closes_after(shell::VelmoraApp& app, const dialogs::Answer& result) {
        return held_->closes_after(app, result);
    }
    std::optional<dialogs::OnError> on_error() const { return held_->on_error(); }
    std::optional<float> width() const { return held_->width(); }
    std::optional<dialogs::ResizableWindow> resizable() const { return held_->resizable(); }
    bool records_keys() const { return held_->records_keys(); }

    friend bool operator==(const Dialog& a, const Dialog& b) { return a.held_->equals(*b.held_); }

  private:
    template <class Kind>
    static const void* tag_of() noexcept {
        static char tag;
        return &tag;
    }

    struct Model {
        virtual ~Model() = default;
        virtual std::unique_ptr<Model> clone() const = 0;
        virtual const void* tag() const noexcept = 0;
        virtual bool equals(const Model& other) const = 0;
        virtual std::string window_title(bool sam_by_hand) const = 0;
        virtual void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens) = 0;
        virtual dialogs::Answer confirm(shell::VelmoraApp& app) const = 0;
        virtual std::optional<dialogs::ButtonRow> buttons(const dialogs::ModelFacts& model) const = 0;
        virtual std::optional<dialogs::ModelFacts> model_facts(shell::VelmoraApp& app) const = 0;
        virtual std::optional<bool> closes_after(shell::VelmoraApp& app, const dialogs::Answer& result) = 0;
        virtual std::optional<dialogs::OnError> on_error() const = 0;
        virtual std::optional<float> width() const = 0;
        virtual std::optional<dialogs::ResizableWindow> resizable() const = 0;
        virtual bool records_keys() const = 0;
    };

    template <class Kind>
    struct Held final : Model {
        Kind kind;
        explicit Held(Kind k) : kind(std::move(k)) {}
        std::unique_ptr<Model> clone() const override { return std::make_unique<Held>(kind); }
        const void* tag() const noexcept override { return tag_of<Kind>(); }
        bool equals(const Model& other) const override {
            return other.tag() == tag() && static_cast<const Held&>(other).kind == kind;
        }
        std::string window_title(bool sam_by_hand) const override {
            if constexpr (requires { kind.window_title(sam_by_hand); })
                return kind.window_title(sam_by_hand);
            else
                return kind.window_title();
        }
        void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens) override {
            kind.body(app, flags, tokens);
        }
        dialogs::Answer confirm(shell::VelmoraApp& app) const override { return kind.confirm(app); }
        std::optional<dialogs::ButtonRow> buttons(const dialogs::ModelFacts& model) const override {
            if constexpr (requires { kind.buttons(model); })
                return kind.buttons(model);
            else if constexpr (requires { kind.buttons(); })
                return kind.buttons();
            else
                return std::nullopt;
        }
        std::optional<dialogs::ModelFacts> model_facts(shell::VelmoraApp& app) const override {
            if constexpr (requires { Kind::model_facts(app); }) return Kind::model_facts(app);
            return std::nullopt;
        }
        std::optional<bool> closes_after(shell::VelmoraApp& app, const dialogs::Answer& result) override {
            if constexpr (requires { kind.closes_after(app, result); }) return kind.closes_after(app, result);
            return std::nullopt;
        }
        std::optional<dialogs::OnError> on_error() const override {
            if constexpr (requires { Kind::kOnError; }) return Kind::kOnError;
            return std::nullopt;
        }
        std::optional<float> width() const override {
            if constexpr (requires { Kind::kWidth; }) return Kind::kWidth;
            return std::nullopt;
        }
        std::optional<dialogs::ResizableWindow> resizable() const override {
            if constexpr (requires { Kind::kResizable; }) return Kind::kResizable;
            return std::nullopt;
        }
        bool records_keys() const override {
            return requires {
                Kind::kRecordsKeys;
            };
        }
    };

    std::unique_ptr<Model> held_;
};

// Opens `dialog` in `state`, dropping any dialog that was open (it is not confirmed).
void open_dialog(shell::UiState& state, Dialog dialog);

// The dialog open in `state`, or null when none is open.
const Dialog* open_dialog_of(const shell::UiState& state);

// The title shown, in English (the dialog layer translates it). `sam_by_hand`: the segmentation model
// can only be installed by hand (`dialogs::segment_model::sam_by_hand`), which names its offer "Install the
// SAM 3 Model".
std::string title(const Dialog& dialog, bool sam_by_hand);

}  // namespace vm::ui::dialogs
