/*
 * Checks how settings_folder picks its folder from HOME and XDG_DATA_HOME. Each case sets or
 * unsets both variables through Env objects, asks for the folder and compares. The environment
 * belongs to the whole process, so the objects put the earlier values back at the end of each
 * pass, before the next case starts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <base/settings_folder.hpp>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using vm::base::settings_folder;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
struct Env {
    std::string name;
    // Empty when the variable was not set at all, which differs from set to an empty string: the
    // destructor then unsets it.
    std::optional<std::string> old;
    Env(std::string n, const char* value) : name(std::move(n)) {
        // The old value is copied before the variable changes, since setenv may invalidate the
        // pointer getenv gave.
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Env() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(SettingsFolder, AnAbsoluteDataHomeElseTheHomeFolder) {
    struct Case {
        const char* home;  // null: unset
        const char* data_home;
        // No folder is expected when neither variable yields one: a relative data home without
        // HOME, both unset, or an empty HOME.
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/home/tester", nullptr, fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav")},
        {"/home/tester", "/data", fs::path("/data/Orvane Kestrane Ruzidav")},
        {nullptr, "/data", fs::path("/data/Orvane Kestrane Ruzidav")},
        // A relative or empty data home is not taken.
        {"/home/tester", "data", fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav")},
        {"/home/tester", "", fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav")},
        {nullptr, "data", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Null stands for unset and must be replaced before it is added to a string, which cannot
        // take a null pointer.
        SCOPED_TRACE(std::string("HOME ") + (c.home ? c.home : "unset") + ", XDG_DATA_HOME " +
                     (c.data_home ? c.data_home : "unset"));
        Env home("HOME", c.home);
        Env data("XDG_DATA_HOME", c.data_home);
        EXPECT_EQ(settings_folder(), c.folder);
    }
}

}  // namespace
