#pragma once
// The quit guard's state from frame to frame: the question shown while unsaved changes keep the window
// open, "Quit Anyway" chosen (every later close goes through), and a close chosen in the guard that the
// next logic step carries out. The notices window asks and answers it; the shell closes by it.

#include <optional>
#include <string>
#include <utility>

namespace vm::ui::shell {

class QuitGuard {
  public:
    // Shows `question`, in the place of any shown before.
    void ask(std::string question) { question_ = std::move(question); }
    const std::optional<std::string>& question() const noexcept { return question_; }
    // The question taken back unanswered: its text, empty when none was shown.
    std::string withdraw() { return std::exchange(question_, std::nullopt).value_or(std::string()); }
    // The question answered without quitting: it closes.
    void dismiss() noexcept { question_.reset(); }
    // "Quit Anyway": the question closes, the window closes at the next logic step and after it.
    void quit_anyway() noexcept {
        question_.reset();
        confirmed_ = true;
        close_pending_ = true;
    }
    bool confirmed() const noexcept { return confirmed_; }
    // The window closes at the next logic step.
    void close_next() noexcept { close_pending_ = true; }
    // Whether a close waits for this logic step, once.
    bool take_close() noexcept { return std::exchange(close_pending_, false); }

  private:
    std::optional<std::string> question_;
    bool confirmed_ = false;
    bool close_pending_ = false;
};

}  // namespace vm::ui::shell
