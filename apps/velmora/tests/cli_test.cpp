/*
 * Checks how arguments and the control-port variable turn into options, an ending and warnings,
 * and what the program prints about itself. The table tests parse each row afresh and label a
 * failure with the row's arguments. The variable's value is handed in as an argument rather than
 * set in the environment. The text test splits the usage text into lines and checks them by
 * position and by option name.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using vm::app::CommandLine;
using Ending = CommandLine::Ending;

// The arguments start after the program name. A missing env stands for an unset variable, which
// gives neither a port nor a warning.
CommandLine parse(std::vector<std::string_view> args, std::optional<std::string_view> env = std::nullopt) {
    return vm::app::parse_command_line(args, env);
}

// The first ending option from the left decides: `--help --bogus` is help, `--bogus --help` is an
// unknown option. Names match exactly and with case. A word with two leading dashes that matches
// no name is unknown, while `-H` and `-help`, with one dash, end nothing.
TEST(CommandLine, EndingOptions) {
    const struct {
        std::vector<std::string_view> args;
        Ending ending;
        std::string unknown;
    } cases[] = {
        {{}, Ending::none, ""},
        {{"--help", "--bogus"}, Ending::help, ""},
        {{"-h"}, Ending::help, ""},
        {{"--bogus", "--help"}, Ending::unknown_option, "--bogus"},
        {{"photo.jpg", "--version", "--bogus"}, Ending::version, ""},
        {{"--"}, Ending::unknown_option, "--"},
        {{"--Library", "x"}, Ending::unknown_option, "--Library"},
        {{"--memory=1"}, Ending::unknown_option, "--memory=1"},
        {{"---help"}, Ending::unknown_option, "---help"},
        {{"-H"}, Ending::none, ""},
        {{"-help"}, Ending::none, ""},
        {{"--library", "--help"}, Ending::none, ""},  // the folder is taken whatever it looks like
        {{"--control", "--version"}, Ending::none, ""},
    };
    for (const auto& c : cases) {
        const auto cl = parse(c.args);
        EXPECT_EQ(cl.ending, c.ending) << testing::PrintToString(c.args);
        EXPECT_EQ(cl.unknown, c.unknown) << testing::PrintToString(c.args);
    }
}

// Of the demo switches the later one wins: `--with-demo` then `--no-demo` leaves seed_demo false,
// and the `--demo` after them sets memory without turning seeding back on.
TEST(CommandLine, OptionsAndFiles) {
    auto cl = parse({"-", "-x", "--with-demo", "a.jpg", "--no-demo", "--demo", "--library", "one.vmlx", "b",
                     "--library", "two.vmlx"});
    ASSERT_EQ(cl.ending, Ending::none);
    EXPECT_TRUE(cl.options.memory);
    EXPECT_FALSE(cl.options.seed_demo);
    EXPECT_EQ(cl.options.library, "two.vmlx");
    // Words with a single dash are files too, and files keep their order even with options between
    // them.
    EXPECT_EQ(cl.options.files, (std::vector<std::string>{"-", "-x", "a.jpg", "b"}));

    cl = parse({"--library", "one.vmlx", "--no-demo", "--with-demo", "--library"});
    EXPECT_FALSE(cl.options.library.has_value());  // a trailing --library cancels the earlier one
    EXPECT_TRUE(cl.options.seed_demo);
    EXPECT_FALSE(cl.options.memory);
    EXPECT_TRUE(cl.options.files.empty());
}

// The last `--control` replaces the variable even when its own value is bad: with 8123 in the
// variable and 9000, then a bad value, as options, there is no port at all. A bad variable still
// warns when an option supplies the port. A tab in the value appears in the warning as a backslash
// and a t.
TEST(CommandLine, ControlPortFromEnvironmentAndOptions) {
    const struct {
        std::optional<std::string_view> env;
        std::vector<std::string_view> args;
        // 0 is a valid value, so only an absent one means no control server.
        std::optional<std::uint16_t> port;
        std::vector<std::string> warnings;
    } cases[] = {
        {" +8123 ", {}, 8123, {}},
        {"\xE3\x80\x80"
         "8123\t",
         {},
         8123,
         {}},  // Unicode white space is trimmed
        {"0", {}, 0, {}},
        {"65535", {}, 65535, {}},
        {"00080", {}, 80, {}},
        {std::nullopt, {}, std::nullopt, {}},
        {"-1", {}, std::nullopt, {R"(VELMORA_CONTROL_PORT "-1" is not a port number; no control server)"}},
        {"65536",
         {},
         std::nullopt,
         {R"(VELMORA_CONTROL_PORT "65536" is not a port number; no control server)"}},
        {"+", {}, std::nullopt, {R"(VELMORA_CONTROL_PORT "+" is not a port number; no control server)"}},
        {"++1", {}, std::nullopt, {R"(VELMORA_CONTROL_PORT "++1" is not a port number; no control server)"}},
        {"80 80",
         {},
         std::nullopt,
         {R"(VELMORA_CONTROL_PORT "80 80" is not a port number; no control server)"}},
        {"8123", {"--control"}, std::nullopt, {R"(--control "" is not a port number; no control server)"}},
        {"8123", {"--control", "9000"}, 9000, {}},
        {"8123",
         {"--control", "9000", "--control", "x\ty"},
         std::nullopt,
         {R"(--control "x\ty" is not a port number; no control server)"}},
        {"bad",
         {"--control", "7"},
         7,
         {R"(VELMORA_CONTROL_PORT "bad" is not a port number; no control server)"}},
    };
    for (const auto& c : cases) {
        const auto cl = parse(c.args, c.env);
        const std::string label =
            std::string(c.env.value_or("<unset>")) + " " + testing::PrintToString(c.args);
        EXPECT_EQ(cl.options.control_port, c.port) << label;
        EXPECT_EQ(cl.warnings, c.warnings) << label;
    }
}

TEST(CommandLine, Texts) {
    const std::string& u = vm::app::usage_text();
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u.back(), '\n');
    std::vector<std::string> lines;
    // Relies on the final line feed, so that every find succeeds. For two lines of two letters the
    // starts are 0, 3 and 6; 6 is the size, so no empty last line is added.
    for (std::size_t start = 0; start < u.size();) {
        const std::size_t end = u.find('\n', start);
        lines.push_back(u.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "velmora \xE2\x80\x94 photo library + raw developer");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[11], "  --version, --help");
    for (int blank : {1, 3, 12}) EXPECT_EQ(lines[blank], "") << blank;
    // Continuation lines line up under the descriptions.
    for (int cont : {10, 15, 17, 20, 21}) EXPECT_EQ(lines[cont].find_first_not_of(' '), 19u) << cont;
    // Every option the command line takes is listed, each under its own name, and the demo photos are
    // offered by the option that seeds them: a new library starts without them.
    for (std::string_view option :
         {"--library", "--with-demo", "--no-demo", "--memory", "--demo", "--control", "--version", "--help"})
        EXPECT_NE(u.find(option), std::string::npos) << option;
    // The space after the name makes the match exact: `--version` would find nothing, since a
    // comma follows it in its line. No match gives an empty string.
    const auto option_line = [&](std::string_view option) {
        for (const std::string& l : lines)
            if (l.starts_with("  " + std::string(option) + " ")) return l;
        return std::string();
    };
    EXPECT_NE(option_line("--with-demo").find("seed"), std::string::npos);
    // An empty string would pass this check; the next one, which needs `default` in the same line,
    // catches a missing `--no-demo` line.
    EXPECT_EQ(option_line("--no-demo").find("seed"), std::string::npos) << option_line("--no-demo");
    EXPECT_NE(option_line("--no-demo").find("default"), std::string::npos) << option_line("--no-demo");

    EXPECT_EQ(vm::app::version_text(), "velmora 0.1.0\n");
    EXPECT_EQ(vm::app::unknown_option_text("--x"), "velmora: unknown option `--x`\n\n" + u + "\n");
}

}  // namespace
