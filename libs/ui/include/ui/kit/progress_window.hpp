#pragma once
// The small floating window of a long task's progress (import, scan, export, catalog import): fixed,
// without a title bar, and never taking the focus when it appears, so that a click or a drag under way
// and the keyboard focus of a text field are kept while it shows up. The caller places it, fills it and
// ends it with ImGui::End().

#include <string>

namespace vm::ui::widgets {

void begin_progress_window(const std::string& title);

}  // namespace vm::ui::widgets
