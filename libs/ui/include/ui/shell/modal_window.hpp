#pragma once
// What the shell knows of the one open modal window: that there is one. The state holds it as
// `std::shared_ptr<const ModalWindow>`, null while none is open; the shell closes it by dropping it and
// carries it over where it keeps the state's transient members. What the window is, draws and does
// belongs to the floor that opens it, whose type derives from this one and reads it back.

namespace vm::ui::shell {

class ModalWindow {
  protected:
    ModalWindow() = default;
    ModalWindow(const ModalWindow&) = default;
    ModalWindow(ModalWindow&&) noexcept = default;
    ModalWindow& operator=(const ModalWindow&) = default;
    ModalWindow& operator=(ModalWindow&&) noexcept = default;
    // Never deleted through this type: the shared pointer that holds a window deletes it as what it is.
    ~ModalWindow() = default;
};

}  // namespace vm::ui::shell
