// Every command name the interface sends is a row of the command table: the test reads the interface's
// sources, finds each call that sends a command by its name and looks that name up as the program does.
//
// A call sends a name when the name is a direct argument of one of the sending functions below, written
// as a literal or as a constant of the same file; the menus' and the grid's context menu's sources are
// lists of command names throughout. A name that comes from a row or from the control channel at run
// time is not a literal and is not checked here.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <ui/shell/commands/command_table.hpp>
#include <vector>

namespace vm::ui::shell::commands::sent_names {
namespace {

namespace fs = std::filesystem;

const fs::path kSources = VM_UI_SOURCE_DIR;

// The functions of the interface that send a command by the name they are given, or ask after it (its
// availability, its shortcut, its page), with their qualifier where the bare name is also a function that
// takes no command. A template sender takes the name as its template argument: `run_instead<kName>`.
constexpr auto kSenders = std::to_array<std::string_view>({
    "run",         "run_sent",    "run_plain",    "run_named", "run_targeted",     "run_remove",
    "run_instead", "execute",     "answer",       "pick::ask", "delete_index",     "groups_command",
    "start_last",  "merge::open", "catalog_task", "mask_menu", "flag_and_advance", "item",
    "entry",       "toggle",      "emplace",      "prompt",    "find_command",     "cmd::find",
    "ui_enabled",  "shortcut_of", "url_of",
});

// The sources whose every name-shaped literal is a command: the menus' lists, the keys' rows, the rows of
// the context menus, the shortcut list, the tool strip, the top bar, the sidebar's create menu, the zoom
// menu, the help pages and the model kinds' commands.
constexpr auto kNameLists = std::to_array<std::string_view>({
    "shell/menus/",
    "shell/keys/",
    "shell/links.cpp",
    "views/grid/context_menu.cpp",
    "dialogs/shortcuts/shortcuts.cpp",
    "views/strip/strip.cpp",
    "views/topbar/topbar.cpp",
    "views/left/sidebar.cpp",
    "views/detail/show.cpp",
    "panels/denoise/model_kind.cpp",
    "panels/faces/model_kind.cpp",
});

// A row's field or a variable that holds a command: `.command = "area.verb"`, `.list_command = ...`,
// `std::string_view command = ...`.
const std::regex kCommandField{R"re(\b([a-z_]*command)\s*=\s*"([^"\\]*)")re"};

// "area.verb", as every command of the table is named (an area may have parts: "faces.models.install").
const std::regex kNameShape{R"(^[a-z][A-Za-z]*(\.[A-Za-z]+)+$)"};

bool name_shaped(std::string_view text) {
    return std::regex_match(text.begin(), text.end(), kNameShape);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The code of a source with its comments and preprocessor lines blanked, its string literals kept.
std::string code_of(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    bool line_start = true;
    while (i < out.size()) {
        const char c = out[i];
        if (line_start && c == '#') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
            continue;
        }
        if (c != ' ' && c != '\t') line_start = c == '\n';
        if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            const std::size_t end = out.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i)
                if (out[i] != '\n') out[i] = ' ';
        } else if (c == 'R' && i + 1 < out.size() && out[i + 1] == '"') {
            const std::size_t open = out.find('(', i);
            const std::string close = ")" + out.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = out.find(close, open);
            i = end == std::string::npos ? out.size() : end + close.size();
        } else if (c == '"' || c == '\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\') ++i;
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// A string literal starting at `at` (its opening quote): its text and the index past it.
std::pair<std::string, std::size_t> literal_at(const std::string& code, std::size_t at) {
    std::string text;
    std::size_t i = at + 1;
    for (; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] == '\\') ++i;
        text += code[i];
    }
    return {text, i + 1};
}

// The file's constants that hold a name: `kName = "area.verb"` and `kName{"area.verb"}`.
std::map<std::string, std::string> name_constants(const std::string& code) {
    static const std::regex constant{R"re(\b(k[A-Za-z0-9_]*)\s*(=\s*|\{\s*)"([^"\\]*)")re"};
    std::map<std::string, std::string> out;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), constant); it != std::sregex_iterator();
         ++it)
        if (name_shaped((*it)[3].str())) out.emplace((*it)[1].str(), (*it)[3].str());
    return out;
}

struct Sent {
    std::string name;
    std::string where;  // file:line
};

std::size_t line_of(const std::string& code, std::size_t at) {
    return static_cast<std::size_t>(
               std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
           1;
}

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The names that calls to `sender` in `code` are given as direct arguments.
void calls_of(std::string_view sender, const std::string& code,
              const std::map<std::string, std::string>& constants, const std::string& file,
              std::vector<Sent>& out) {
    for (std::size_t at = code.find(sender); at != std::string::npos; at = code.find(sender, at + 1)) {
        if (at > 0 && word_char(code[at - 1])) continue;
        std::size_t i = at + sender.size();
        if (i < code.size() && word_char(code[i])) continue;
        while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i])) != 0) ++i;
        if (i < code.size() && code[i] == '<') {
            const std::size_t close = code.find('>', i);
            if (close == std::string::npos) continue;
            if (const auto found = constants.find(code.substr(i + 1, close - i - 1));
                found != constants.end())
                out.push_back({found->second, file + ":" + std::to_string(line_of(code, i))});
            continue;
        }
        if (i >= code.size() || code[i] != '(') continue;
        // Walk the argument list, taking each argument that is a whole literal or a whole identifier.
        int depth = 0;
        std::size_t arg_start = i + 1;
        for (; i < code.size(); ++i) {
            const char c = code[i];
            if (c == '"') {
                i = literal_at(code, i).second - 1;
                continue;
            }
            if (c == '\'') {
                for (++i; i < code.size() && code[i] != '\''; ++i)
                    if (code[i] == '\\') ++i;
                continue;
            }
            if (c == '(' || c == '{' || c == '[') {
                ++depth;
                continue;
            }
            if (depth == 1 && (c == ',' || c == ')')) {
                std::string arg = code.substr(arg_start, i - arg_start);
                const auto first = arg.find_first_not_of(" \t\n");
                const auto last = arg.find_last_not_of(" \t\n");
                arg = first == std::string::npos ? std::string() : arg.substr(first, last - first + 1);
                std::optional<std::string> name;
                if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"' &&
                    arg.find('"', 1) == arg.size() - 1)
                    name = arg.substr(1, arg.size() - 2);
                else if (const auto found = constants.find(arg); found != constants.end())
                    name = found->second;
                if (name && name_shaped(*name))
                    out.push_back({*name, file + ":" +
                                              std::to_string(line_of(
                                                  code, code.find_first_not_of(" \t\n", arg_start)))});
                arg_start = i + 1;
            }
            if (c == ')' || c == '}' || c == ']') {
                if (--depth == 0) break;
            }
        }
    }
}

// Every name the interface's sources send, with where each is sent.
std::vector<Sent> sent_names() {
    std::vector<Sent> out;
    for (const auto& entry : fs::recursive_directory_iterator(kSources)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string file = fs::relative(entry.path(), kSources).generic_string();
        const std::string code = code_of(read_text(entry.path()));
        const auto constants = name_constants(code);
        for (const std::string_view sender : kSenders) calls_of(sender, code, constants, file, out);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), kCommandField);
             it != std::sregex_iterator(); ++it)
            if (name_shaped((*it)[2].str()))
                out.push_back(
                    {(*it)[2].str(),
                     file + ":" + std::to_string(line_of(code, static_cast<std::size_t>(it->position(2))))});
        if (std::none_of(kNameLists.begin(), kNameLists.end(),
                         [&](std::string_view list) { return file.starts_with(list); }))
            continue;
        for (std::size_t at = code.find('"'); at != std::string::npos;) {
            auto [text, past] = literal_at(code, at);
            if (name_shaped(text)) out.push_back({text, file + ":" + std::to_string(line_of(code, at))});
            at = code.find('"', past);
        }
    }
    return out;
}

TEST(SentNames, EveryNameTheInterfaceSendsIsACommandOfTheTable) {
    const std::vector<Sent> sent = sent_names();
    // The walk finds the calls it is meant to: one of each kind of sender, as the sources write them.
    const auto sends = [&](std::string_view name, std::string_view file) {
        return std::any_of(sent.begin(), sent.end(),
                           [&](const Sent& s) { return s.name == name && s.where.starts_with(file); });
    };
    EXPECT_TRUE(sends("library.source", "dialogs/import/"));
    EXPECT_TRUE(sends("library.select", "dialogs/import/"));
    EXPECT_TRUE(sends("stack.toggle", "shell/keys/key_dispatch.cpp"));
    EXPECT_TRUE(sends("denoise.models.list", "panels/denoise/model_kind.cpp"));
    EXPECT_TRUE(sends("library.importLightroom", "dialogs/lightroom/"));
    EXPECT_TRUE(sends("mask.addComponent", "panels/masking/ai_starts.cpp"));
    EXPECT_TRUE(sends("stack.ungroup", "views/grid/context_menu.cpp"));
    EXPECT_TRUE(sends("edit.undo", "shell/menus/menubar.cpp"));
    // Each list of commands is still where the walk reads it: a list moved elsewhere goes unread.
    for (const std::string_view list : kNameLists)
        EXPECT_TRUE(
            std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.where.starts_with(list); }))
            << list << " sends no command";
    for (const Sent& s : sent) {
        const bool known = shell::commands::find_command(s.name) != nullptr ||
                           shell::commands::prefix_handler(s.name) != nullptr;
        EXPECT_TRUE(known) << s.where << " sends \"" << s.name << "\", which is no command of the table";
    }
}

TEST(SentNames, TheWalkReadsCallsAsTheSourcesWriteThem) {
    const std::string code = code_of(
        "#include \"x.y\"\n"
        "constexpr std::string_view kSave = \"album.save\";\n"
        "void f() {\n"
        "    app.run(\"library.select\", one(\"ids\", \"not.sent\"));  // run(\"in.comment\")\n"
        "    run(app, kSave);\n"
        "    /* execute(\"in.block\") */ session.execute(\n"
        "        \"album.create\", params);\n"
        "    runner(\"not.a.sender\");\n"
        "    Row r{&run_instead<kSave>};\n"
        "    answer(R\"(raw.text)\", x);\n"
        "}\n");
    std::vector<Sent> found;
    for (const std::string_view sender : kSenders)
        calls_of(sender, code, name_constants(code), "f.cpp", found);
    std::vector<std::string> names;
    for (const Sent& s : found) names.push_back(s.name + "@" + s.where);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"album.create@f.cpp:7", "album.save@f.cpp:5",
                                               "album.save@f.cpp:9", "library.select@f.cpp:4"}));
}

}  // namespace
}  // namespace vm::ui::shell::commands::sent_names
