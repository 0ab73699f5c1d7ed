#pragma once
// The Edit Color Label Names dialog: a name per colour label, names taken from a label set, and the
// name to save them under as a set.

#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>
#include <vector>

namespace vm::json {
class Value;
}

namespace vm::ui::dialogs::label_names {

// One name per colour label (red, yellow, green, blue, purple) and the label set to save them as.
struct LabelNames {
    std::vector<std::string> names;
    std::string set_name;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const LabelNames&, const LabelNames&) = default;
};

}  // namespace vm::ui::dialogs::label_names

namespace vm::ui::dialogs::label_names {

// The five names of a set of "label.sets" ({"name", "names": [five texts], "builtin"}): an entry that is
// not a text, or missing, is empty.
std::vector<std::string> set_names(const json::Value& set);

void label_names_body(shell::VelmoraApp& app, dialogs::label_names::LabelNames& dialog,
                      const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area label_names_area();

}  // namespace vm::ui::dialogs::label_names
