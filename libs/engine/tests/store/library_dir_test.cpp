/*
 * Checks how a library folder is found and recognised: the default location taken from the
 * environment, the extension rule, how a chosen folder turns into a library path, when two paths
 * mean the same folder, and the name taken from a program's path. Two guards give a test its own
 * environment values and its own folder on disk, and undo both when it ends. Environment variables
 * belong to the whole process, so these tests can't share it with threads that read them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <engine/store/library_dir.hpp>
#include <filesystem>
#include <fstream>
#include <map>

namespace vm::engine::library {
namespace {

namespace fs = std::filesystem;

const fs::path kDefaultName = fs::path(u8"Ma photothèque.vmlx");

// Sets (or, with nullopt, removes) environment variables for one test and restores them after.
class EnvGuard {
  public:
    // Only the first call for a name saves the old value, so after several changes in one test the
    // restore goes back to the state before the test and not to the last step.
    void set(const char* name, std::optional<std::string> value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // The value is copied at once because a later setenv may invalidate the pointer getenv
            // returned. A nullopt marks a variable that was not set at all, which differs from one
            // set to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
  public:
    // The process id keeps parallel test runs apart, and the counter keeps several folders within
    // one process apart.
    TempDir() : path_(fs::temp_directory_path() / fmt::format("vm-libdir-{}-{}", ::getpid(), counter_++)) {
        // Clears what a crashed earlier process with the same id may have left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(DefaultDir, EnvironmentRules) {
    TempDir empty_config;
    EnvGuard env;
    // Points at a folder without a user-dirs.dirs, so the settings of the person running the test
    // can't change the expected paths.
    env.set("XDG_CONFIG_HOME", empty_config.path().string());

    env.set("VELMORA_LIBRARY", "/srv/photos/Family");
    env.set("HOME", "/Users/me");
    EXPECT_EQ(default_dir(), fs::path("/srv/photos/Family"));

    // An empty value counts as not set, so the path falls back to the Pictures folder under HOME.
    env.set("VELMORA_LIBRARY", "");
    EXPECT_EQ(default_dir(), fs::path("/Users/me/Pictures") / kDefaultName);

    env.set("VELMORA_LIBRARY", std::nullopt);
    // An empty HOME still counts as set and gives a relative path; only a removed HOME gives no
    // default at all.
    env.set("HOME", "");
    EXPECT_EQ(default_dir(), fs::path("Pictures") / kDefaultName);

    env.set("HOME", std::nullopt);
    EXPECT_EQ(default_dir(), std::nullopt);
}

TEST(DefaultDir, XdgPicturesFolder) {
    TempDir config;
    EnvGuard env;
    env.set("VELMORA_LIBRARY", std::nullopt);
    env.set("HOME", "/home/me");
    env.set("XDG_CONFIG_HOME", config.path().string());
    struct Row {
        const char* line;
        const char* parent;
    };
    const Row rows[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/home/me/Bilder"},
        {"XDG_PICTURES_DIR=\"/data/pics\"", "/data/pics"},
        {"XDG_PICTURES_DIR=\"$HOME/\"", "/home/me/Pictures"},  // the home folder is no Pictures folder
        {"# XDG_PICTURES_DIR=\"/x\"", "/home/me/Pictures"},
        {"XDG_PICTURES_DIR=relative", "/home/me/Pictures"},
    };
    for (const auto& r : rows) {
        // Opening the stream truncates the file, so each round sees just its own row. The music
        // line before it must be passed over.
        std::ofstream(config.path() / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                                        << r.line << "\n";
        EXPECT_EQ(default_dir(), fs::path(r.parent) / kDefaultName) << r.line;
    }
    // A FIFO in its place is refused unread (a read would wait for a writer), a device likewise.
    fs::remove(config.path() / "user-dirs.dirs");
    ASSERT_EQ(::mkfifo((config.path() / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(default_dir(), fs::path("/home/me/Pictures") / kDefaultName);
    fs::remove(config.path() / "user-dirs.dirs");
    // Reading /dev/zero never reaches an end, so following the link and reading would not return.
    fs::create_symlink("/dev/zero", config.path() / "user-dirs.dirs");
    EXPECT_EQ(default_dir(), fs::path("/home/me/Pictures") / kDefaultName);
}

TEST(IsVmlx, ExtensionRule) {
    const std::pair<const char*, bool> rows[] = {
        {"/a/Family.vmlx", true},   {"Family.VMLX", true}, {"x.VmLx", true},
        {"/a/b.vmlx/", true},       {"x.vmlxx", false},    {"vmlx", false},
        {".vmlx", false},           {"a.b.vmlx", true},    {"x.vml", false},
        {"photos.vmlx.bak", false},
    };
    // Letter case and a trailing slash don't matter, only the last extension counts, and a name
    // must stand before the dot: ".vmlx" alone is a hidden file without an extension.
    for (const auto& [path, want] : rows) EXPECT_EQ(is_vmlx(path), want) << path;
}

TEST(VmlxPath, ResolvingAChosenFolder) {
    TempDir t;
    const fs::path& root = t.path();

    EXPECT_EQ(vmlx_path(root / "Lib.VMLX"), root / "Lib.VMLX");  // by name alone

    // Either catalog file on its own marks a folder as a library, even when the file is empty.
    fs::create_directories(root / "logonly");
    std::ofstream(root / "logonly" / "catalog.log") << "";
    EXPECT_EQ(vmlx_path(root / "logonly"), root / "logonly");

    fs::create_directories(root / "snaponly");
    std::ofstream(root / "snaponly" / "catalog.snap") << "";
    EXPECT_EQ(vmlx_path(root / "snaponly"), root / "snaponly");

    fs::create_directories(root / "one" / "x.vmlx");
    std::ofstream(root / "one" / "y.vmlx") << "";  // a plain file does not count
    EXPECT_EQ(vmlx_path(root / "one"), root / "one" / "x.vmlx");

    // With two candidates the choice is ambiguous, so the result is the default name inside the
    // folder, just as with none.
    fs::create_directories(root / "two" / "a.vmlx");
    fs::create_directories(root / "two" / "b.vmlx");
    EXPECT_EQ(vmlx_path(root / "two"), root / "two" / kDefaultName);

    fs::create_directories(root / "none");
    EXPECT_EQ(vmlx_path(root / "none"), root / "none" / kDefaultName);

    // A path that isn't an existing folder comes back unchanged.
    EXPECT_EQ(vmlx_path(root / "missing" / "here"), root / "missing" / "here");
    std::ofstream(root / "plain") << "";
    EXPECT_EQ(vmlx_path(root / "plain"), root / "plain");
}

TEST(SameDir, CanonicalAndAsGiven) {
    TempDir t;
    fs::create_directories(t.path() / "lib.vmlx");
    fs::create_directory_symlink(t.path() / "lib.vmlx", t.path() / "link");
    EXPECT_TRUE(same_dir(t.path() / "lib.vmlx", t.path() / "link"));
    EXPECT_TRUE(same_dir(t.path() / "lib.vmlx", t.path() / "." / "lib.vmlx" / ""));
    EXPECT_FALSE(same_dir(t.path() / "lib.vmlx", t.path()));

    // These paths aren't expected to exist, so they are compared by their normalised text.
    EXPECT_TRUE(same_dir("/a/b", "/a/b/"));
    EXPECT_TRUE(same_dir("/a//b", "/a/./b"));
    EXPECT_FALSE(same_dir("/a/b", "/a/c"));
    EXPECT_FALSE(same_dir("/a/b", "a/b"));
}

TEST(ProgramName, StemRule) {
    EXPECT_EQ(program_name_of("/usr/bin/velmora"), "Orvane Kestrane Ruzidav");
    EXPECT_EQ(program_name_of("/usr/bin/velmora-beta"), "velmora-beta");
    EXPECT_EQ(program_name_of("/opt/Velmora.app"), "Velmora");
    EXPECT_EQ(program_name_of(""), "Orvane Kestrane Ruzidav");
    // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(program_name_of("/usr/bin/vm\xff"), "vm\xEF\xBF\xBD");
    // Holds only while the test binary itself is called engine_tests.
    EXPECT_EQ(program_name(), "engine_tests");
}

}  // namespace
}  // namespace vm::engine::library
