/*
 * Tests how camera profiles are named, parsed, looked up and cached. Small builders write profile
 * JSON as text, which goes either straight to parse or into a temporary folder that an environment
 * variable points the lookup at. Answers from get stay cached for the whole process, so the tests
 * that call it use model names whose first lookup matters to them. The threading test holds loads
 * inside a hook to force overlaps that would otherwise depend on timing.
 */
#include "preview/camera_profiles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <base/log.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace vm::preview::camera_profiles {
namespace {

// Views the text without copying it; a temporary string passed inside a parse call lives until
// that statement ends.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// extra is pasted in just before the closing brace, so it must bring its own leading comma, as in
// ,"hue_sat":null. The fixed files value of 3 lets the lookup test recognise a profile that came
// from the folder.
std::string profile_json(std::string_view model, std::string_view matrix = "[[1,0,0],[0,1,0],[0,0,1]]",
                         std::string_view extra = "", int version = 1) {
    return fmt::format(R"({{"version":{},"model":"{}","files":3,"samples":40,"matrix":{}{}}})", version,
                       model, matrix, extra);
}

// entries is given apart from the divisions so that a row can make them disagree: 72 * 5 * 5 needs
// 1800 entries, and 1799 must be refused.
std::string table(std::size_t h, std::size_t s, std::size_t v, std::size_t entries,
                  std::string_view entry = "[0,1,1]") {
    std::string data;
    for (std::size_t i = 0; i < entries; ++i) data += (i ? "," : "") + std::string(entry);
    return fmt::format(
        R"(,"hue_sat":{{"hue_divisions":{},"sat_divisions":{},"val_divisions":{},"data":[{}],"srgb_value":true}})",
        h, s, v, data);
}

// Surrounding blanks are trimmed, and other unsuitable characters become one underscore each,
// counted by character and not by byte: the two-byte é and the space after it give two
// underscores, the three-byte euro sign gives one.
TEST(CameraProfiles, FileNames) {
    EXPECT_EQ(file_name("ILCE-7M4"), "ILCE-7M4.json");
    EXPECT_EQ(file_name("Canon EOS R5"), "Canon_EOS_R5.json");
    EXPECT_EQ(file_name("  X-T4 \t"), "X-T4.json");
    EXPECT_EQ(file_name("R\xC3\xA9 1.0/b"), "R__1_0_b.json");
    EXPECT_EQ(file_name("\xE2\x82\xAC"), "_.json");
}

TEST(CameraProfiles, ParseAndUsability) {
    struct Row {
        std::string text;
        const char* error;  // empty: usable
    };
    // The rows sit on both sides of each limit. A matrix entry of 7.999 passes while 8 and -8
    // fail, and a matrix with two equal rows fails because it can't be inverted. One saturation
    // division is refused although its 360 entries match 72 * 1 * 5. An array with the fields in
    // order is accepted as well as an object.
    const Row rows[] = {
        {profile_json("M"), ""},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", R"(,"hue_sat":null)"), ""},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", table(72, 5, 5, 1800)), ""},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", table(72, 5, 5, 1800, "[-20,1,1]")), ""},
        {profile_json("M", "[[7.999,0,0],[0,1,0],[0,0,1]]"), ""},
        {R"([1,"M",3,40,[[1,0,0],[0,1,0],[0,0,1]]])", ""},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", R"(,"unknown":[1,2])"), ""},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", table(72, 1, 5, 360)),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", table(72, 5, 5, 1799)),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", table(72, 5, 5, 1800, "[0,-0.5,1]")),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[8,0,0],[0,1,0],[0,0,1]]"),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[-8,0,0],[0,1,0],[0,0,1]]"),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[1,0,0],[1,0,0],[0,0,1]]"),
         "p: not a usable camera profile (version 1, model \"M\")"},
        {profile_json("M", "[[1,0,0],[0,1,0],[0,0,1]]", "", 2),
         "p: not a usable camera profile (version 2, model \"M\")"},
        {profile_json(""), "p: not a usable camera profile (version 1, model \"\")"},
    };
    for (const Row& row : rows) {
        const auto p = parse("p", as_bytes(row.text));
        if (*row.error == '\0') {
            EXPECT_TRUE(p.has_value()) << row.text << " -> " << (p ? "" : p.error());
        } else {
            // Stops the test here on an unexpected success, since error() may not be called on a
            // result that holds a value.
            ASSERT_FALSE(p.has_value()) << row.text;
            EXPECT_EQ(p.error(), row.error);
        }
    }
    // Reader errors carry the name and the reader's message.
    const auto missing =
        parse("p", as_bytes(R"({"model":"M","files":1,"samples":1,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("p: missing field `version`")) << missing.error();
    const auto twice = parse(
        "p",
        as_bytes(
            R"({"version":1,"model":"M","model":"N","files":1,"samples":1,"matrix":[[1,0,0],[0,1,0],[0,0,1]]})"));
    ASSERT_FALSE(twice.has_value());
    EXPECT_TRUE(twice.error().starts_with("p: duplicate field `model`")) << twice.error();
    // Text after the closing brace is an error, while blanks and line breaks there are accepted,
    // which SizeLimit relies on for its padding.
    const auto trailing = parse("p", as_bytes(profile_json("M") + " x"));
    EXPECT_FALSE(trailing.has_value());
    EXPECT_TRUE(parse("p", as_bytes(profile_json("M") + " \n")).has_value());
}

// The built-in texts go through the same parse as files do; a model without one gives an empty
// text.
TEST(CameraProfiles, BuiltinsAreUsable) {
    for (const char* model : {"ILCE-7M4", "X-H2S", "X-T4"}) {
        const auto p = parse("b", as_bytes(builtin_text(model)));
        ASSERT_TRUE(p.has_value()) << model;
        EXPECT_EQ(p->model, model);
        ASSERT_TRUE(p->hue_sat.has_value());
        EXPECT_EQ(p->hue_sat->data.size(), 1800u);
        EXPECT_TRUE(p->hue_sat->srgb_value);
    }
    EXPECT_TRUE(builtin_text("X-T5").empty());
}

// Sets the variable for the whole process and undoes it on destruction, so two of these must not
// be alive at once. The process id in the name keeps test binaries running side by side apart.
struct ProfileFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vm-camera-profiles-" + std::to_string(::getpid()));
    ProfileFolder() {
        std::filesystem::create_directories(path);
        ::setenv("VELMORA_CAMERA_PROFILES", path.c_str(), 1);
    }
    ~ProfileFolder() {
        std::filesystem::remove_all(path);
        ::unsetenv("VELMORA_CAMERA_PROFILES");
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next lookup; an existing file is replaced.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

TEST(CameraProfiles, LookupThroughTheFolderAndTheCache) {
    const ProfileFolder folder;
    std::vector<std::string> warnings;
    base::log::set_sink({{}, [&](base::log::Level level, std::string_view target, std::string_view text) {
                             if (level == base::log::Level::Warn)
                                 warnings.push_back(fmt::format("{} {}", target, text));
                         }});
    // One file for each outcome: unreadable JSON, a model with a trailing blank, a model that
    // doesn't match the file name, and a name with blanks turned into underscores.
    folder.write("ILCE-7M4.json", "{not json");
    folder.write("X-T4.json", profile_json("X-T4 "));
    folder.write("Mine.json", profile_json("Other"));
    folder.write("Canon_EOS_R5.json", profile_json("Canon EOS R5"));

    const auto sony = get("ILCE-7M4");  // a bad file: reported, the built-in profile serves
    ASSERT_TRUE(sony != nullptr);
    // The number of files tells where a profile came from: 597 is the built-in one, 3 is what
    // profile_json writes.
    EXPECT_EQ(sony->files, 597u);
    const auto fuji = get("X-T4");  // the folder's profile, its model trimmed
    ASSERT_TRUE(fuji != nullptr);
    EXPECT_EQ(fuji->files, 3u);
    EXPECT_EQ(get("Mine"), nullptr);  // "it is for \"Other\""
    const auto canon = get(" Canon EOS R5 ");
    ASSERT_TRUE(canon != nullptr);
    // Compares pointers, not contents, so it shows that the name was trimmed before it became the
    // cache key.
    EXPECT_EQ(get("Canon EOS R5"), canon);  // the same cache entry
    EXPECT_EQ(get("   "), nullptr);
    base::log::set_sink({});
    const std::string mine = (folder.path / "Mine.json").string();
    // Two warnings for the whole run: the unreadable file and the wrong model. The blank name and
    // the good profiles add none.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("velmora_preview::camera_profiles velmora: ignoring camera profile " +
                                        (folder.path / "ILCE-7M4.json").string() + ": "))
        << warnings[0];
    EXPECT_EQ(warnings[1], "velmora_preview::camera_profiles velmora: ignoring camera profile " + mine +
                               R"(: it is for "Other", not "Mine")");

    // A miss is cached too, so the file written next is not picked up.
    EXPECT_EQ(get("Later"), nullptr);
    folder.write("Later.json", profile_json("Later"));
    EXPECT_EQ(get("Later"), nullptr);  // answers are kept for the process
}

// get() on a thread of its own, apart from the test: a thread left waiting must not hold the binary.
std::future<std::shared_ptr<const CameraProfile>> get_on_thread(std::string model) {
    auto out = std::make_shared<std::promise<std::shared_ptr<const CameraProfile>>>();
    auto answer = out->get_future();
    // The thread shares ownership of the promise, which therefore outlives this function. The
    // future of a plain promise doesn't wait in its destructor, unlike one from std::async.
    std::thread([out, model] { out->set_value(get(model)); }).detach();
    return answer;
}

// Loads held inside the load hook: "Slow" until released, "Twice" until two loads of it are in.
struct HeldLoads {
    static constexpr auto kPatience = std::chrono::seconds(10);
    std::mutex mutex;
    std::condition_variable changed;
    bool slow_in = false, slow_released = false;
    int twice_in = 0;

    // Runs on the loading thread. Other models, such as "Quick", pass straight through. wait_for
    // gives up the mutex while waiting, so a second load can enter, and after kPatience the load
    // goes on by itself, so a failure can't hang the test.
    void on_load(std::string_view model) {
        std::unique_lock lock(mutex);
        if (model == "Slow") {
            slow_in = true;
            changed.notify_all();
            changed.wait_for(lock, kPatience, [&] { return slow_released; });
        } else if (model == "Twice") {
            ++twice_in;
            changed.notify_all();
            changed.wait_for(lock, kPatience, [&] { return twice_in == 2; });
        }
    }
    // ready is called with the mutex held, so it may read the flags directly.
    template <class Ready>
    bool wait(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, ready);
    }
};

// A profile being read holds up no other model, and two threads loading one model at once both get
// the answer published first, which is the one kept.
TEST(CameraProfiles, ProfilesAreReadOutsideTheCacheLock) {
    const ProfileFolder folder;
    for (const char* model : {"Slow", "Quick", "Twice"}) folder.write(file_name(model), profile_json(model));
    static HeldLoads* held = new HeldLoads;  // reached by threads that may outlive a failed test
    detail::set_before_load([](std::string_view model) { held->on_load(model); });

    auto slow = get_on_thread("Slow");
    // "Quick" may start just once "Slow" is known to be inside its load; otherwise the two might
    // not overlap and the test would prove nothing.
    ASSERT_TRUE(held->wait([] { return held->slow_in; }));
    auto quick = get_on_thread("Quick");
    // The outcome is stored and judged after "Slow" is released, so that a failure here doesn't
    // leave that thread waiting.
    const bool quick_in_time = quick.wait_for(HeldLoads::kPatience) == std::future_status::ready;
    {
        std::lock_guard lock(held->mutex);
        held->slow_released = true;
    }
    held->changed.notify_all();
    EXPECT_TRUE(quick_in_time) << "a load of another model waited for the slow one";
    ASSERT_EQ(slow.wait_for(HeldLoads::kPatience), std::future_status::ready);
    ASSERT_NE(slow.get(), nullptr);
    ASSERT_EQ(quick.wait_for(HeldLoads::kPatience), std::future_status::ready);
    const auto quick_profile = quick.get();
    ASSERT_NE(quick_profile, nullptr);
    EXPECT_EQ(quick_profile->model, "Quick");

    auto first = get_on_thread("Twice");
    auto second = get_on_thread("Twice");
    EXPECT_TRUE(held->wait([] { return held->twice_in == 2; })) << "the two loads did not overlap";
    ASSERT_EQ(first.wait_for(HeldLoads::kPatience), std::future_status::ready);
    ASSERT_EQ(second.wait_for(HeldLoads::kPatience), std::future_status::ready);
    // get empties a future and can be called once, so the answer is kept for the comparisons
    // below.
    const auto a = first.get();
    ASSERT_NE(a, nullptr);
    // Equal pointers mean that the load finishing second dropped its own profile and returned the
    // published one.
    EXPECT_EQ(second.get(), a);
    EXPECT_EQ(get("Twice"), a);
    detail::set_before_load({});
}

TEST(CameraProfiles, SizeLimit) {
    const ProfileFolder folder;
    std::string text = profile_json("Big");
    // Padded with blanks to exactly the limit, 4194304 bytes, which is still accepted; one more
    // blank gives the 4194305 named in the error. load is called directly, so no cached answer
    // gets in the way.
    text.resize(kMaxProfileBytes, ' ');
    folder.write("Big.json", text);
    EXPECT_TRUE(load(folder.path / "Big.json").has_value());
    folder.write("Big.json", text + " ");
    const auto over = load(folder.path / "Big.json");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(),
              (folder.path / "Big.json").string() + ": 4194305 bytes is too large for a camera profile");
    const auto none = load(folder.path / "None.json");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), (folder.path / "None.json").string() + ": No such file or directory");
}

// Names count just when they end in lower-case .json: A.JSON and notes.txt leave the key as it was
// for an empty folder, while adding A.json changes it, and so does rewriting that file from 2 to 3
// bytes.
TEST(CameraProfiles, CacheKeyFollowsTheLowerCaseJsonFiles) {
    const ProfileFolder folder;
    const std::uint64_t empty = cache_key_of(folder.path);
    EXPECT_EQ(empty, cache_key_of(std::nullopt));  // an empty folder lists nothing
    folder.write("A.JSON", "{}");
    folder.write("notes.txt", "x");
    EXPECT_EQ(cache_key_of(folder.path), empty);
    folder.write("A.json", "{}");
    const std::uint64_t one = cache_key_of(folder.path);
    EXPECT_NE(one, empty);
    folder.write("A.json", "{ }");  // another size
    EXPECT_NE(cache_key_of(folder.path), one);
    EXPECT_EQ(cache_key(), cache_key());
}

}  // namespace
}  // namespace vm::preview::camera_profiles
