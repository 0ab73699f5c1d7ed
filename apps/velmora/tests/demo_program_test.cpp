// The demo library in the running program, over the control channel: seeding a new library (saved at
// once), never seeding an existing one, and the throwaway in-memory session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "program_process.hpp"
#include "shell_command.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

// Each test launches the program as a child process on a temporary home, talks to it in JSON lines
// through a Client, and then checks both the replies and what was left on disk. DemoHome supplies
// the paths and the command line, call() turns a command into its result, and
// expect_demo_library() holds the expected content that the seeding tests compare against. A run
// begins by reading the control port, since a Client needs it, and ends with wait(), after which
// the disk is checked or the next process started on the same library.
const char* velmora_binary_path();

namespace vm::app::demo_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Program;
using testing::shell;
using testing::ShellRun;
using testing::TempDir;

// The library path is built from the temporary home, so home has to stay declared above it:
// members are initialised in declaration order. Starting twice from one DemoHome reopens the same
// library, which the restart checks depend on.
struct DemoHome {
    TempDir home;
    fs::path library = home.path / "Pictures" / "demo.vmlx";

    std::unique_ptr<Program> start(std::vector<std::string> args) {
        // No port is fixed here; each test reads the actual one back through control_port().
        args.insert(args.begin(), {"--control", "0"});
        // A memory session gets no library path at all. Otherwise the final order is --library,
        // its path, --control, 0, then the test's own arguments.
        if (std::ranges::find(args, "--memory") == args.end())
            args.insert(args.begin(), {"--library", library.string()});
        return std::make_unique<Program>(
            velmora_binary_path(), args,
            std::vector<std::string>{"HOME=" + home.path.string(), "VELMORA_HEADLESS=1",
                                     "VELMORA_LANGUAGE=en"});
    }
};

// The result of a command, or null when it failed.
json::Value call(Client& c, std::string_view command, std::string_view params = "null") {
    // Long enough for an export on a loaded machine; an answer that comes sooner ends the wait.
    constexpr std::chrono::seconds kReplyLimit{120};
    // The parameters are pasted in as raw JSON, so a caller passes a complete value; the default
    // is the JSON literal null, not an empty string. The newline ends the request.
    const bool sent = c.send(R"({"method":"command","params":{"command":")" + std::string(command) +
                             R"(","params":)" + std::string(params) + "}}\n");
    const auto reply = sent ? c.line(kReplyLimit) : std::nullopt;
    if (!reply) {
        // A non-fatal failure, because the fatal ASSERT macros can't be used in a function that
        // returns a value. The test is marked failed and the caller goes on with a null value.
        ADD_FAILURE() << command << ": no reply";
        return json::Value();
    }
    auto v = json::parse(*reply);
    if (!v || !v->find("ok") || *v->find("ok") != json::Value(true)) {
        ADD_FAILURE() << command << ": " << *reply;
        return json::Value();
    }
    return *v->find("result");
}

// A missing or non-numeric member becomes 999999, a value no test expects. Returning 0 instead
// would let a lost field pass where 0 is the right answer, as for the rating of photo 5 or the
// photo count of an unseeded library.
std::uint64_t number(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_number() ? static_cast<std::uint64_t>(m->number_as_f64()) : 999999;
}

// Photos, albums and the demo records' ratings and flags as the program reports them.
void expect_demo_library(Client& c) {
    const json::Value stats = call(c, "catalog.stats");
    EXPECT_EQ(number(stats, "photos"), 24u) << json::to_string(stats);
    EXPECT_EQ(number(stats, "albums"), 6u) << json::to_string(stats);  // and one folder
    const json::Value albums = call(c, "albums.list");
    ASSERT_TRUE(albums.is_array());
    // Four entries at the top level: the folder and three albums. With the three albums inside the
    // folder that makes the 6 counted by catalog.stats.
    ASSERT_EQ(albums.as_array().size(), 4u) << json::to_string(albums);
    const json::Value& travel = albums.as_array().front();
    EXPECT_EQ(*travel.find("name"), json::Value("Travel 2026"));
    EXPECT_EQ(*travel.find("folder"), json::Value(true));
    ASSERT_EQ(travel.find("children")->as_array().size(), 3u);
    EXPECT_EQ(*travel.find("children")->as_array()[1].find("name"), json::Value("Coastlines"));
    EXPECT_EQ(number(travel.find("children")->as_array()[1], "count"), 5u);
    struct Case {
        int id;
        std::uint64_t rating;
        const char* flag;
    };
    // One picked, one rejected and one unmarked photo, so that a seeding which gave all photos the
    // same marks would fail.
    for (const Case& k : {Case{1, 3, "pick"}, Case{4, 2, "reject"}, Case{5, 0, "none"}}) {
        const json::Value p = call(c, "photo.inspect", R"({"id":)" + std::to_string(k.id) + "}");
        EXPECT_EQ(number(p, "rating"), k.rating) << k.id;
        EXPECT_EQ(*p.find("flag"), json::Value(k.flag)) << json::to_string(p);
    }
    const json::Value ocean = call(c, "catalog.query", R"({"filter":{"keyword":"ocean"}})");
    EXPECT_EQ(number(ocean, "total"), 3u) << json::to_string(ocean);
    const json::Value file = call(c, "photo.allMetadata", R"({"id":3})");
    EXPECT_EQ(*file.find("note"), json::Value("a generated demo photo has no file"));
}

TEST(DemoProgram, ANewLibraryIsSeededAndSavedAtOnceAndNeverSeededAgain) {
    DemoHome h;
    {
        auto p = h.start({"--with-demo"});
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        expect_demo_library(c);
        // Killed right after opening: the snapshot is already written.
        p->signal(SIGKILL);
        // SIGKILL can't be caught, so nothing could be saved on the way out. The status follows
        // the shell's convention of 128 plus the signal number, here 137.
        EXPECT_EQ(p->wait(), 128 + SIGKILL);
    }
    EXPECT_TRUE(fs::exists(h.library / "catalog.snap"));
    // Either no log or an empty one will do: the seeded content must be in the snapshot itself.
    // The existence test comes first because file_size throws for a missing file.
    EXPECT_TRUE(!fs::exists(h.library / "catalog.log") || fs::file_size(h.library / "catalog.log") == 0);
    {
        // Restarted (and asked to seed again): the same library, with no undo step from the load.
        auto p = h.start({"--with-demo"});
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        // The exact count of 24 photos also shows that the second --with-demo added nothing.
        expect_demo_library(c);
        // Sent with the client directly, since call() would report the expected refusal as a test
        // failure.
        const auto undo = c.call(R"({"method":"command","params":{"command":"edit.undo"}})");
        EXPECT_TRUE(undo && undo->find("\"ok\":false") != std::string::npos) << undo.value_or("none");
        EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
        EXPECT_EQ(p->wait(), 0);
    }
}

TEST(DemoProgram, AnExistingLibraryIsNeverSeeded) {
    DemoHome h;
    {
        auto p = h.start({});
        ASSERT_TRUE(p->control_port()) << p->err();
        Client c(*p->control_port());
        EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
        // The first process must be gone before the second opens the same library.
        EXPECT_EQ(p->wait(), 0);
    }
    auto p = h.start({"--with-demo"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    EXPECT_EQ(number(call(c, "catalog.stats"), "photos"), 0u);
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
}

TEST(DemoProgram, TheMemorySessionShowsTheDemoAndWritesNoLibrary) {
    DemoHome h;
    auto p = h.start({"--memory", "--with-demo"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    expect_demo_library(c);
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
    // Looked at only after the exit, so a library written while quitting would be caught too.
    EXPECT_FALSE(fs::exists(h.home.path / "Pictures"));
}

TEST(DemoProgram, DemoAndRealPhotosAreFilteredEditedAndExportedAlike) {
    DemoHome h;
    const fs::path originals = h.home.path / "originals";
    fs::create_directories(originals);
    std::string paths;
    for (const char* sample :
         {"jpeg/IMG_5910.jpg", "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
          "heic/immich_IMG_2682_iphone.heic"}) {
        // Only the file name is kept, so samples added to this list need distinct names: copy_file
        // fails if the target exists.
        const fs::path to = originals / fs::path(sample).filename();
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / sample, to);
        paths += (paths.empty() ? "\"" : ",\"") + to.string() + "\"";
    }
    const fs::path out = h.home.path / "out";
    {
        auto p = h.start({"--with-demo"});
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        call(c, "library.import", R"({"paths":[)" + paths + R"(],"mode":"add"})");
        // 24 demo photos and 3 imported ones, which take the ids 25 to 27 used below.
        EXPECT_EQ(number(call(c, "catalog.stats"), "photos"), 27u);
        // Photo 25 is the first real one: the same keyword filter, rating and edit as for demo photo 2.
        call(c, "photo.setMeta", R"({"ids":[25],"addKeywords":["ocean"]})");
        // The three demo photos with the keyword, plus photo 25.
        EXPECT_EQ(number(call(c, "catalog.query", R"({"filter":{"keyword":"ocean"}})"), "total"), 4u);
        call(c, "photo.rate", R"({"ids":[2,25],"rating":4})");
        call(c, "develop.set", R"({"ids":[2,25],"control":"light.exposure","value":0.5})");
        const json::Value exported =
            call(c, "app.export",
                 R"({"ids":[2,25,26,27],"dir":")" + out.string() + R"(","format":"jpeg","longEdge":2000})");
        const json::Value* files = exported.find("files");
        ASSERT_TRUE(files && files->is_array()) << json::to_string(exported);
        ASSERT_EQ(files->as_array().size(), 4u) << json::to_string(exported);
        for (const json::Value& f : files->as_array()) {
            const std::string path = f.find("path") ? f.find("path")->as_string() : "";
            // Decodes the whole image, which reading the size from the header would not do.
            const ShellRun djpeg = shell("djpeg -verbose -outfile /dev/null '" + path + "'");
            EXPECT_EQ(djpeg.status, 0) << path << ": " << djpeg.out;
            const ShellRun exif = shell("exiftool -s -s -s -ImageSize '" + path + "'");
            EXPECT_EQ(exif.status, 0) << path << ": " << exif.out;
            // At most the asked long edge (a photo is never enlarged; the demo's is one pixel short of
            // it, as the render fits its source into the box), and no smaller than the real ones.
            unsigned w = 0, height = 0;
            // Three -s options leave just the value, such as 2000x1500, so both numbers must be
            // read.
            EXPECT_EQ(std::sscanf(exif.out.c_str(), "%ux%u", &w, &height), 2) << path << ": " << exif.out;
            EXPECT_LE(std::max(w, height), 2000u) << path;
            EXPECT_GE(std::max(w, height), 1394u) << path;
        }
        EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
        EXPECT_EQ(p->wait(), 0);
    }
    // The rating and the edit of both kinds survive a restart.
    auto p = h.start({});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    for (int id : {2, 25}) {
        const json::Value photo = call(c, "photo.inspect", R"({"id":)" + std::to_string(id) + "}");
        EXPECT_EQ(number(photo, "rating"), 4u) << id;
        // Searches the printed JSON, so the check doesn't depend on how deep the setting is
        // nested. 0.5 is exact in binary and prints without stray digits.
        EXPECT_NE(json::to_string(photo).find("\"exposure\":0.5"), std::string::npos)
            << json::to_string(photo);
    }
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
}

}  // namespace
}  // namespace vm::app::demo_program_test
