// A scripted session against the built program (without a window, and in the real window on a virtual X
// server), every reply compared with a stored one:
// golden/session.jsonl holds the requests, golden/session.replies.jsonl the replies the program gave,
// line for line. The session imports copies of real sample files in each import mode (over the control
// channel, whose answer comes once the import has ended, and at once through the engine driver while the
// program is closed), develops, rates, tags and collects, exports in the foreground and in the background,
// merges a bracket into an HDR photo and three views into a panorama, imports a Lightroom catalog, undoes
// and redoes, then quits and opens the library again and reads the state back.
//
// Each reply is normalised before the comparison by the rules of kRules below (the test's own folder,
// timings, the moment and the date of the run, the change log's size, the preview cache's background
// counters); everything else, photo ids included, must be what the stored line says.
//
// VM_UPDATE_GOLDEN=1 writes the replies of this run into golden/session.replies.jsonl instead of comparing:
// do it on purpose only, when a reply changes for a reason, and read the difference before committing it.
//
// The script's lines:
//   # text                               a comment (so is a blank line)
//   {"method": …}                        a control request, sent as it stands
//   {"until": [key, …], "request": {…}}  a request sent again (every 50 ms) until the reply holds a
//                                        member at that path that is not null, or with "is": v one equal
//                                        to v; only that member is compared (the rest of such a reply is
//                                        the interface's frame state: frame times, what is on screen)
//   {"engine": {…}}                      one line for the engine driver, which runs the command at once on
//                                        the library while the program is closed
// "@HOME@" in a line stands for the test's own folder. The program starts at the first request; a request
// "app.quit" ends it, and the next request starts it again on the same library.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <memory>
#include <merge_testkit.hpp>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lightroom_library.hpp"

const char* velmora_tests_source_dir();

namespace vm::app::golden_session_program_test {
namespace {

namespace fs = std::filesystem;
namespace kit = ::vm::merge::testkit;

constexpr std::string_view kHomeToken = "@HOME@";
constexpr std::string_view kTimingToken = "@MS@";
constexpr std::string_view kNowToken = "@NOW@";
constexpr std::string_view kDayToken = "@DAY@";
constexpr std::string_view kMonthToken = "@MONTH@";
constexpr std::string_view kYearToken = "@YEAR@";
constexpr std::string_view kCounterToken = "@COUNT@";
constexpr std::string_view kLogSizeToken = "@BYTES@";
constexpr auto kUntilGap = std::chrono::milliseconds(50);
constexpr int kUntilTries = 1200;  // a minute
constexpr std::time_t kDaySeconds = 24 * 3600;

fs::path golden_dir() {
    return fs::path(velmora_tests_source_dir()) / "golden";
}

// What may differ between two runs of the same session, each rule named for the failure message.
struct Rule {
    std::string_view name;
    std::string_view why;
};
constexpr Rule kRules[] = {
    {"home", "the test's own folder (a new temporary folder each run) becomes @HOME@"},
    {"timings", "numbers named …Ms, ms, …Seconds, seconds or fps: how long something took on this machine"},
    {"now",
     "a time of the run (an import's, a save's, an automatic version's), ISO or as the interface writes "
     "it, becomes @NOW@"},
    {"today",
     "the run's date, the date of a photo without a capture time: YYYY-MM-DD (also inside a path or a "
     "display date) becomes @DAY@, a text that is only YYYY-MM @MONTH@, only YYYY or a folder YYYY @YEAR@"},
    {"logSize",
     "library.info's logBytes: the change log's records carry a checksum written in decimal, as many digits "
     "as it needs, over texts that hold the test's folder"},
    {"previewCache",
     "the numbers under library.info's \"cache\": the previews are made in the background, as fast as the "
     "machine goes"},
    {"fractions",
     "a number with a fraction is kept to 6 significant digits: a merge's measures (alignment, exposures, "
     "gains, field of view) come from the C library's mathematics, whose last bits may differ on another "
     "processor"},
    {"mergedBytes", "the size of a merged file, whose pixels are those measures' results"},
};

constexpr int kFractionDigits = 6;

bool is_timing_key(std::string_view key) {
    return key.ends_with("Ms") || key == "ms" || key.ends_with("Seconds") || key == "seconds" || key == "fps";
}

// A date of the run in the forms replies write it.
struct RunDay {
    std::string iso;     // 2027-01-01
    std::string month;   // 2027-01
    std::string year;    // 2027
    std::string spoken;  // January 1, 2027
};

// Today (UTC, as the program runs without a time zone) and yesterday: a run may pass midnight.
std::vector<RunDay> run_days() {
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    std::vector<RunDay> days;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t t : {now, now - kDaySeconds}) {
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        const int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
        days.push_back({fmt::format("{:04}-{:02}-{:02}", year, month, tm.tm_mday),
                        fmt::format("{:04}-{:02}", year, month), fmt::format("{:04}", year),
                        fmt::format("{} {}, {:04}", kMonths[tm.tm_mon], tm.tm_mday, year)});
    }
    return days;
}

// Replaces each match of `re` for which `take` holds by `token`.
template <class Take>
void replace_matches(std::string& s, const std::regex& re, std::string_view token, Take take) {
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (!take(m)) continue;
        out += s.substr(last, static_cast<std::size_t>(m.position(0)) - last);
        out += token;
        last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    if (last != 0) s = out + s.substr(last);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); !from.empty() && at != std::string::npos;
         at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Normaliser {
    std::string home;
    std::vector<RunDay> days = run_days();
    // "January 1, 2027 at 4:05:42 PM", of each day.
    std::vector<std::regex> spoken_moments = [&] {
        std::vector<std::regex> out;
        for (const RunDay& d : days) out.emplace_back(d.spoken + R"( at \d{1,2}:\d{2}(:\d{2})?( [AP]M)?)");
        return out;
    }();

    bool run_day(const std::string& iso) const {
        return std::any_of(days.begin(), days.end(), [&](const RunDay& d) { return d.iso == iso; });
    }

    void text(std::string& s) const {
        s = replace_all(std::move(s), home, kHomeToken);
        // 2027-01-01T15:58:41.123Z and the like.
        static const std::regex moment(
            R"((\d{4}-\d{2}-\d{2})[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)");
        replace_matches(s, moment, kNowToken, [&](const std::smatch& m) { return run_day(m[1].str()); });
        for (std::size_t i = 0; i < days.size(); ++i) {
            const RunDay& d = days[i];
            replace_matches(s, spoken_moments[i], kNowToken, [](const std::smatch&) { return true; });
            s = replace_all(std::move(s), d.spoken, kDayToken);
            s = replace_all(std::move(s), d.iso, kDayToken);
            s = replace_all(std::move(s), "/" + d.year + "/", fmt::format("/{}/", kYearToken));
            if (s == d.month) s = kMonthToken;
            if (s == d.year) s = kYearToken;
        }
    }

    void value(json::Value& v, std::string_view key, bool in_cache) const {
        if (v.is_string()) {
            text(v.as_string());
        } else if (v.is_number()) {
            if (!v.is_integer() && !is_timing_key(key))
                v = json::Value(*json::parse(fmt::format("{:.{}g}", v.as_f64(), kFractionDigits)));
            if (is_timing_key(key))
                v = json::Value(std::string(kTimingToken));
            else if (key == "logBytes")
                v = json::Value(std::string(kLogSizeToken));
            else if (in_cache)
                v = json::Value(std::string(kCounterToken));
        } else if (v.is_array()) {
            for (auto& item : v.as_array()) value(item, key, in_cache);
        } else if (v.is_object()) {
            // A merge's answer: its measures beside the merged file's size.
            if (v.find("bytes") != nullptr && (v.find("alignment") != nullptr || v.find("fov") != nullptr))
                v.set("bytes", std::string(kLogSizeToken));
            for (auto& [k, member] : v.as_object()) value(member, k, in_cache || k == "cache");
        }
    }

    std::string reply(std::string_view line) const {
        auto parsed = json::parse(line);
        if (!parsed) {
            std::string s(line);
            text(s);
            return s;
        }
        value(*parsed, "", false);
        return json::to_string(*parsed);
    }
};

// Keeps only the member at `path` of `v` (and the reply's "id" and "ok").
json::Value only_member(const json::Value& v, const json::Value& path) {
    json::Value member = v;
    for (const auto& k : path.as_array()) member = testing::at(member, {k.as_string()});
    for (auto k = path.as_array().rbegin(); k != path.as_array().rend(); ++k) {
        json::Value outer = json::Value::object();
        outer.set(k->as_string(), std::move(member));
        member = std::move(outer);
    }
    for (const char* key : {"id", "ok"})
        if (const json::Value* kept = v.find(key)) member.set(key, *kept);
    return member;
}

// Where two JSON values first differ, as "result.photos[3].id: 4, stored 5"; empty when they are equal.
std::string difference_at(const json::Value& want, const json::Value& got, const std::string& path) {
    if (want.is_object() && got.is_object()) {
        for (const auto& [key, member] : want.as_object()) {
            const std::string inner = path.empty() ? key : path + "." + key;
            const json::Value* other = got.find(key);
            if (other == nullptr) return fmt::format("{}: missing", inner);
            if (auto d = difference_at(member, *other, inner); !d.empty()) return d;
        }
        for (const auto& [key, member] : got.as_object())
            if (want.find(key) == nullptr)
                return fmt::format("{}{}: not stored", path.empty() ? "" : path + ".", key);
        return {};
    }
    if (want.is_array() && got.is_array()) {
        const auto& a = want.as_array();
        const auto& b = got.as_array();
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (auto d = difference_at(a[i], b[i], fmt::format("{}[{}]", path, i)); !d.empty()) return d;
        if (a.size() != b.size()) return fmt::format("{}: {} items, stored {}", path, b.size(), a.size());
        return {};
    }
    if (want == got) return {};
    return fmt::format("{}: {}, stored {}", path.empty() ? "the reply" : path, json::to_string(got),
                       json::to_string(want));
}

std::string first_difference(std::string_view want, std::string_view got) {
    const auto a = json::parse(want);
    const auto b = json::parse(got);
    if (!a || !b) return {};
    return "\nfirst difference: " + difference_at(*a, *b, "");
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void copy_writable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
}

// The session's files under the test's folder, each a copy of a sample or rendered from one.
struct SessionLibrary : testing::LightroomLibrary {
    static constexpr std::uint64_t kWidth = 480, kHeight = 360;
    static constexpr std::uint32_t kBracketTexture = 960, kPanoramaTexture = 1600;
    static constexpr float kNoise = 1.5f;
    static constexpr double kFocal = 360.0, kPitch = 1.0;
    static constexpr int kCatalogPhotos = 3;

    // A bracket at 0, −2 and +2 EV as 16-bit TIFF files with exposure data, in `shots`.
    bool bracket() const {
        const auto tex = kit::texture(testing::sample_dir(), kit::kTexturePhoto, kBracketTexture);
        if (!tex) return false;
        const std::vector<double> evs{0.0, -2.0, 2.0};
        const std::vector<geom::Homography> motions{geom::Homography{},
                                                    geom::Homography{{1, 0, 6, 0, 1, -4, 0, 0, 1}},
                                                    kit::similarity(0.4, 1.004, 240, 180, -5, 3)};
        const auto b = kit::bracket(*tex, kWidth, kHeight, evs, motions, kNoise, false);
        fs::create_directories(home.path / "shots");
        for (std::size_t k = 0; k < evs.size(); ++k)
            if (!kit::write_frame(b.frames[k].image, home.path / "shots" / fmt::format("BKT_{}.tif", k),
                                  kit::FileKind::Tiff16, evs[k]))
                return false;
        return true;
    }

    // Three pinhole views 15° apart of a sphere wrapped with the photo, as JPEG files, in `pano`.
    bool panorama() const {
        const auto tex = kit::texture(testing::sample_dir(), kit::kTexturePhoto, kPanoramaTexture);
        if (!tex) return false;
        const double scale = static_cast<double>(tex->width) / (2.0 * std::numbers::pi);
        fs::create_directories(home.path / "pano");
        for (int k = 0; k < 3; ++k) {
            const auto image = kit::pinhole(*tex, scale, kit::view_rotation(-15.0 + 15.0 * k, kPitch, 0.0),
                                            kFocal, kWidth, kHeight, 1.0f);
            if (!kit::write_frame(image, home.path / "pano" / fmt::format("PAN_{}.jpg", k),
                                  kit::FileKind::Jpeg8, std::nullopt))
                return false;
        }
        return true;
    }

    // The copies: the folder under the test's folder, the sample, the copy's name (the sample's when empty).
    struct Copy {
        std::string_view folder, sample, name;
    };
    static constexpr Copy kCopies[] = {
        // Added in place, one with its Lightroom sidecar.
        {"card", "jpeg/IMG_5910.jpg", ""},
        {"card", "xmp/IMG_5910.xmp", ""},
        {"card", "jpeg/exiftool_XMP.jpg", ""},
        {"card", "jpeg/immich_gps-datetime.jpg", ""},
        {"card", "jpeg/immich_rating.jpg", ""},
        // Copied into the library: a raw, and a CR3 that is no photo to the program.
        {"raws", "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", "chart.dng"},
        {"raws", "raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", "m50.cr3"},
        // Copied as DNG: a raw the program shows from its embedded preview.
        {"raws2", "raw/cr3/exiv2_Canon-R6-pruned.cr3", "r6.cr3"},
        // Moved.
        {"incoming", "jpeg/iptc-staff-photographer-example.jpg", "staff.jpg"},
        {"incoming", "jpeg/orientation/libvips_rotation_1.jpg", "rotation.jpg"},
        // Through the import dialog.
        {"dialog", "jpeg/immich_picasa_tags.jpg", ""},
        {"dialog", "jpeg/exiftool_IPTC.jpg", ""},
        // In the catalog as Local photos: imported so, and browsed.
        {"browse", "jpeg/immich_time-created.jpg", ""},
        {"browse2", "jpeg/exiftool_MWG.jpg", ""},
        // Imported by the engine driver at once.
        {"direct", "jpeg/iptc-agency-photographer-example.jpg", "agency.jpg"},
    };

    // False when a sample is missing.
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kit::kTexturePhoto)) return false;
        for (const Copy& c : kCopies)
            if (!fs::exists(testing::sample_dir() / c.sample)) return false;
        for (const Copy& c : kCopies) {
            const fs::path from = testing::sample_dir() / c.sample;
            copy_writable(from, home.path / c.folder / (c.name.empty() ? from.filename() : fs::path(c.name)));
        }
        make(kCatalogPhotos, true);
        return bracket() && panorama();
    }
};

// The program running on the library, one connection to it.
struct Running {
    std::unique_ptr<testing::Program> program;
    std::unique_ptr<testing::Client> client;
};

std::string without_line_feed(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Runs the script's lines on the library, each giving one reply as it came, before the rules above are
// applied.
struct Driver {
    SessionLibrary& lib;
    std::optional<Running> running;

    // The reply of one line of the script, parsed; nothing after a failure.
    std::optional<std::string> reply(const json::Value& line) {
        if (const json::Value* engine_line = line.find("engine")) {
            EXPECT_FALSE(running) << "the engine driver runs while the program is closed";
            if (running) return std::nullopt;
            return without_line_feed(lib.drive(json::to_string(*engine_line) + "\n"));
        }
        const json::Value* until = line.find("until");
        const json::Value* inner = line.find("request");
        const json::Value& request = until != nullptr && inner != nullptr ? *inner : line;
        if (!running && !start()) return std::nullopt;
        std::optional<std::string> answer =
            until != nullptr ? repeated(request, *until, line.find("is")) : sent(request);
        if (answer && testing::at(request, {"method"}) == json::Value("app.quit")) {
            EXPECT_EQ(running->program->wait(), 0) << running->program->err();
            running.reset();
        }
        return answer;
    }

    bool start() {
        running.emplace();
        running->program = lib.start_ui(testing::window_run());
        const auto port = running->program->control_port();
        EXPECT_TRUE(port) << running->program->err();
        if (!port) return false;
        running->client = std::make_unique<testing::Client>(*port);
        EXPECT_TRUE(running->client->connected());
        return running->client->connected();
    }

    std::optional<std::string> sent(const json::Value& request) {
        const auto answer = running->client->call(json::to_string(request));
        EXPECT_TRUE(answer) << "no reply\n" << running->program->err();
        if (!answer) return std::nullopt;
        return without_line_feed(*answer);
    }

    // Sends `request` until the member at `path` is set (or equals `is`): that member of the last reply.
    std::optional<std::string> repeated(const json::Value& request, const json::Value& path,
                                        const json::Value* is) {
        for (int tries = 0; tries < kUntilTries; ++tries) {
            if (tries != 0) std::this_thread::sleep_for(kUntilGap);
            const auto answer = sent(request);
            if (!answer) return std::nullopt;
            const json::Value v = testing::parse_reply(*answer);
            json::Value member = v;
            for (const auto& k : path.as_array()) member = testing::at(member, {k.as_string()});
            if (is != nullptr ? member == *is : !member.is_null())
                return json::to_string(only_member(v, path));
        }
        ADD_FAILURE() << "never came: " << json::to_string(path);
        return std::nullopt;
    }

    // Quits a program the script left running.
    ~Driver() {
        if (!running) return;
        (void)running->client->call(R"({"method":"app.quit"})");
        (void)running->program->wait();
    }
};

TEST(GoldenSessionProgram, EveryReplyIsTheStoredOne) {
    SessionLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not installed under " << testing::sample_dir();
    const Normaliser normalise{.home = lib.home.path.string()};
    const fs::path script = golden_dir() / "session.jsonl";
    const fs::path stored = golden_dir() / "session.replies.jsonl";
    const std::vector<std::string> requests = lines_of(script);
    ASSERT_FALSE(requests.empty()) << script;
    const char* update = std::getenv("VM_UPDATE_GOLDEN");
    const bool writing = update != nullptr && std::string_view(update) == "1";
    const std::vector<std::string> expected = writing ? std::vector<std::string>{} : lines_of(stored);
    ASSERT_TRUE(writing || !expected.empty()) << stored << " is missing; VM_UPDATE_GOLDEN=1 writes it";

    Driver driver{lib, std::nullopt};
    std::vector<std::string> got;
    std::string home_text = json::to_string(json::Value(lib.home.path.string()));
    home_text = home_text.substr(1, home_text.size() - 2);  // as it stands inside a JSON string
    for (std::size_t n = 0; n < requests.size(); ++n) {
        const std::string& raw = requests[n];
        if (raw.empty() || raw.starts_with('#')) continue;
        SCOPED_TRACE(fmt::format("{}:{}: {}", script.filename().string(), n + 1, raw));
        const auto line = json::parse(replace_all(raw, kHomeToken, home_text));
        ASSERT_TRUE(line && line->is_object()) << "not a JSON object";
        const std::optional<std::string> reply = driver.reply(*line);
        ASSERT_TRUE(reply);
        got.push_back(normalise.reply(*reply));
        if (writing) continue;
        const std::size_t k = got.size() - 1;
        const std::string want = k < expected.size() ? expected[k] : "(no stored reply)";
        if (got.back() != want)
            ADD_FAILURE() << "reply " << k + 1 << " differs from line " << k + 1 << " of "
                          << stored.filename().string() << first_difference(want, got.back())
                          << "\nrequest:  " << raw << "\nexpected: " << want << "\ngot:      " << got.back();
    }
    EXPECT_FALSE(driver.running) << "the script ends with app.quit";
    if (writing) {
        std::ofstream out(stored, std::ios::trunc);
        for (const auto& r : got) out << r << "\n";
        ASSERT_TRUE(out.good()) << stored;
        std::printf("wrote %zu replies to %s\n", got.size(), stored.string().c_str());
    } else {
        EXPECT_EQ(got.size(), expected.size()) << "requests and stored replies differ in number";
    }
    if (::testing::Test::HasFailure()) {
        std::string rules;
        for (const Rule& r : kRules) rules += fmt::format("\n  {}: {}", r.name, r.why);
        ADD_FAILURE() << "replies are compared after these rules:" << rules
                      << "\nVM_UPDATE_GOLDEN=1 rewrites " << stored << " when a change is meant";
    }
}

}  // namespace
}  // namespace vm::app::golden_session_program_test
