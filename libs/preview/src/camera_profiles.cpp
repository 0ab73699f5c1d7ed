/*
 * Finds the colour profile for a camera model and keeps the answer in a shared, mutex-guarded map.
 * A lookup tries a JSON file in the profiles folder first, then falls back to a profile compiled
 * into the program. Both kinds of text pass through the same parser and validity check, so a
 * profile handed out has met the same rules whatever its origin. A file that fails is logged and
 * the search goes on. A separate hash covers the folder's listing and the built-in texts.
 */
#include "preview/camera_profiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <json/schema.hpp>
#include <json/writer.hpp>
#include <map>
#include <mutex>
#include <raw/hsv_json.hpp>
#include <tuple>
#include <vector>

#include "preview/hash.hpp"

namespace vm::preview::camera_profiles {

// Used for reading and writing alike. A text without one of the required fields fails to parse,
// while a missing "hue_sat" leaves the optional empty and usable() skips the table checks.
constexpr auto json_schema(std::type_identity<CameraProfile>) {
    using namespace vm::json;
    return record<CameraProfile>(
        "CameraProfile", field<&CameraProfile::version>("version").required(),
        field<&CameraProfile::model>("model").required(), field<&CameraProfile::files>("files").required(),
        field<&CameraProfile::samples>("samples").required(),
        field<&CameraProfile::matrix>("matrix").required(), field<&CameraProfile::hue_sat>("hue_sat"));
}

namespace {

constexpr const char* kProfilesEnv = "VELMORA_CAMERA_PROFILES";
constexpr const char* kSettingsFolder = "Orvane Kestrane Ruzidav";
constexpr const char* kProfilesFolder = "camera-profiles";
// Exclusive bound on the magnitude: usable() refuses an entry of exactly 8 or -8. It also keeps
// the determinant small, since six products each below 8 × 8 × 8 = 512 sum to less than 3072.
constexpr double kMaxMatrixEntry = 8.0;
constexpr double kMinDeterminant = 1e-300;
// Limits each axis of the table on its own, not the product of the three.
constexpr std::size_t kMaxDivisions = 4096;

// Built-in tables: 72 hue × 5 saturation × 5 value divisions of identity entries.
constexpr std::size_t kBuiltinHue = 72, kBuiltinSat = 5, kBuiltinVal = 5;

struct Builtin {
    const char* model;
    std::uint64_t files, samples;
    std::array<std::array<double, 3>, 3> matrix;
};
constexpr std::array<Builtin, 3> kBuiltins{{
    {"ILCE-7M4",
     597,
     2182876,
     {{{1.06975, -0.0709886, -0.000770444},
       {-0.0169822, 1.08012, -0.0651276},
       {-0.114835, -0.601525, 1.74804}}}},
    {"X-H2S",
     201,
     722133,
     {{{1.2458876370972227, -0.3237571865289368, 0.062138487539840526},
       {-0.08719440905566955, 1.1839386569330799, -0.0901410829920053},
       {-0.09235873400444561, -0.6687925210227519, 1.7553435681239122}}}},
    {"X-T4",
     545,
     1951939,
     {{{1.1956707020637634, -0.20567495430470473, -0.001118128888055736},
       {-0.07689679823427831, 1.1536404662027415, -0.07257103371689055},
       {0.012366539151109635, -0.8454877840052113, 1.8346862279899163}}}},
}};

// Goes through JSON rather than handing out a struct, so that built-in profiles take the same path
// through parse() as files do. The table gets 72 × 5 × 5 = 1800 entries, which is the count
// usable() demands for those divisions.
std::string make_builtin_text(const Builtin& b) {
    CameraProfile p;
    p.version = 1;
    p.model = b.model;
    p.files = b.files;
    p.samples = b.samples;
    p.matrix = b.matrix;
    raw::HsvTable t;
    t.hue_divisions = kBuiltinHue;
    t.sat_divisions = kBuiltinSat;
    t.val_divisions = kBuiltinVal;
    t.srgb_value = true;
    t.data.assign(kBuiltinHue * kBuiltinSat * kBuiltinVal, {0.0f, 1.0f, 1.0f});
    p.hue_sat = std::move(t);
    return json::to_compact(p);
}

const std::array<std::string, 3>& builtin_texts() {
    // Built on first use and never changed afterwards, so the views returned by builtin_text()
    // stay valid. The order must match kBuiltins, because callers use one index for both.
    static const std::array<std::string, 3> texts{
        make_builtin_text(kBuiltins[0]), make_builtin_text(kBuiltins[1]), make_builtin_text(kBuiltins[2])};
    return texts;
}

std::string json_quoted(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

double determinant(const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

constexpr std::string_view kProfilesTarget = "velmora_preview::camera_profiles";

void warn(std::string_view text) {
    base::log::record(base::log::Level::Warn, kProfilesTarget, "velmora: ignoring camera profile {}", text);
}

}  // namespace

// The match is exact, including case. An empty view means that the model has no built-in profile.
std::string_view builtin_text(std::string_view model) {
    for (std::size_t i = 0; i < kBuiltins.size(); ++i)
        if (model == kBuiltins[i].model) return builtin_texts()[i];
    return {};
}

std::optional<std::filesystem::path> dir() {
    // This variable wins whenever it is set, even to an empty value, whereas an empty
    // XDG_DATA_HOME falls through to HOME.
    if (const char* env = std::getenv(kProfilesEnv)) return std::filesystem::path(env);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / kSettingsFolder / kProfilesFolder;
    if (const char* home = std::getenv("HOME"))
        return std::filesystem::path(home) / ".local/share" / kSettingsFolder / kProfilesFolder;
    return std::nullopt;
}

// Turns a model into a single path component: "X-T4" gives "X-T4.json", and a space, dot or slash
// becomes "_". Different models can share a name, as "A B" and "A_B" both give "A_B.json", which
// is why find_profile() also compares the model stored in the file.
std::string file_name(std::string_view model) {
    const std::string_view trimmed = base::trim(model);
    std::string out;
    for (std::size_t i = 0; i < trimmed.size();) {
        // Unsigned, because a plain char may be negative: it would then pass the ASCII test below
        // and be an invalid argument for isalnum.
        const auto c = static_cast<unsigned char>(trimmed[i]);
        if (c < 0x80) {
            out += std::isalnum(c) || c == '-' ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // One "_" for each non-ASCII character (a UTF-8 lead byte and its continuation bytes).
        out += '_';
        // Advances before looking for continuation bytes, so that the loop moves on even when a
        // stray continuation byte stands where a lead byte belongs.
        ++i;
        while (i < trimmed.size() && (static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) ++i;
    }
    return out + ".json";
}

bool usable(const CameraProfile& p) {
    if (p.version != 1 || p.model.empty()) return false;
    for (const auto& row : p.matrix)
        for (double v : row)
            if (!std::isfinite(v) || std::abs(v) >= kMaxMatrixEntry) return false;
    // Written as a negated comparison so that a not-a-number would be refused too. A matrix with a
    // determinant of zero cannot be inverted.
    if (!(std::abs(determinant(p.matrix)) >= kMinDeterminant)) return false;
    if (p.hue_sat) {
        const raw::HsvTable& t = *p.hue_sat;
        if (t.hue_divisions < 1 || t.hue_divisions > kMaxDivisions) return false;
        // Saturation needs at least two divisions, while hue and value may have just one.
        if (t.sat_divisions < 2 || t.sat_divisions > kMaxDivisions) return false;
        if (t.val_divisions < 1 || t.val_divisions > kMaxDivisions) return false;
        std::size_t n = 0;
        // The element count must equal the product of the divisions, or an index computed from
        // them could run past the data. The overflow checks matter where size_t is 32 bits: 4096 ×
        // 4096 × 4096 is 2^36.
        if (__builtin_mul_overflow(t.hue_divisions, t.sat_divisions, &n) ||
            __builtin_mul_overflow(n, t.val_divisions, &n) || n != t.data.size())
            return false;
        // The first component may be negative; the other two may not.
        for (const auto& e : t.data)
            if (!std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2]) || e[1] < 0 || e[2] < 0)
                return false;
    }
    return true;
}

// `name` serves only to prefix error messages, so it can be a path or a description. Malformed
// JSON and a well-formed but unusable profile give different messages.
Result parse(std::string_view name, std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto p = json::from_text<CameraProfile>(text);
    if (!p) return base::unexpected<std::string>(fmt::format("{}: {}", name, p.error().to_string()));
    if (!usable(*p))
        return base::unexpected<std::string>(
            fmt::format("{}: not a usable camera profile (version {}, model {})", name, p->version,
                        json_quoted(p->model)));
    return std::move(*p);
}

Result load(const std::filesystem::path& path) {
    auto bytes = base::read_capped_bytes(path, kMaxProfileBytes);
    if (!bytes) {
        const base::ReadFailure& failure = bytes.error();
        // A file over the cap and one that grew during the read get the same message, with the
        // size; other failures carry their own text.
        if (failure.kind == base::ReadFailure::Kind::TooLarge ||
            failure.kind == base::ReadFailure::Kind::Grew)
            return base::unexpected<std::string>(
                fmt::format("{}: {} bytes is too large for a camera profile", path.string(), failure.size));
        return base::unexpected<std::string>(fmt::format("{}: {}", path.string(), failure.text()));
    }
    return parse(path.string(), *bytes);
}

namespace {

std::mutex g_profiles_mutex;
// Keyed by the trimmed model. A null value records that nothing was found, so a model without a
// profile is not searched for again. Entries are not replaced, so a file changed later has no
// effect on a model already looked up.
std::map<std::string, std::shared_ptr<const CameraProfile>, std::less<>> g_profiles;  // by g_profiles_mutex

std::mutex g_hook_mutex;
std::function<void(std::string_view)> g_before_load;  // guarded by g_hook_mutex

void before_load(std::string_view model) {
    std::function<void(std::string_view)> hook;
    {
        // The hook is copied under the lock and called after its release, so it may block or
        // install another hook without a deadlock.
        std::lock_guard lock(g_hook_mutex);
        hook = g_before_load;
    }
    if (hook) hook(model);
}

// The model's profile from the folder, else its built-in one; read and parsed on the calling thread.
std::shared_ptr<const CameraProfile> find_profile(const std::string& model) {
    before_load(model);
    std::shared_ptr<const CameraProfile> answer;
    if (const auto folder = dir()) {
        const std::filesystem::path path = *folder / file_name(model);
        std::error_code ec;
        // With the error code a missing or unreachable file counts as absent instead of throwing,
        // and the built-in profile is tried without a warning.
        if (std::filesystem::is_regular_file(path, ec)) {
            auto p = load(path);
            if (!p) {
                warn(p.error());
            } else if (base::trim(p->model) != model) {
                warn(fmt::format("{}: it is for {}, not {}", path.string(), json_quoted(p->model),
                                 json_quoted(model)));
            } else {
                answer = std::make_shared<const CameraProfile>(std::move(*p));
            }
        }
    }
    // Reached as well when the file was refused, so a broken file does not hide the built-in
    // profile.
    if (!answer) {
        if (const std::string_view text = builtin_text(model); !text.empty()) {
            auto p = parse(fmt::format("built-in profile {}", model),
                           std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            if (p)
                answer = std::make_shared<const CameraProfile>(std::move(*p));
            else
                warn(p.error());
        }
    }
    return answer;
}

}  // namespace

// An empty function removes the hook, since before_load() tests it before calling.
void detail::set_before_load(std::function<void(std::string_view model)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_before_load = std::move(hook);
}

std::shared_ptr<const CameraProfile> get(std::string_view model_in) {
    const std::string model(base::trim(model_in));
    if (model.empty()) return nullptr;
    {
        std::lock_guard lock(g_profiles_mutex);
        // A hit can be a null pointer, which is returned as the remembered answer.
        if (auto it = g_profiles.find(model); it != g_profiles.end()) return it->second;
    }
    // Read outside the lock, so that a slow disk holds up only the threads asking for this model. When
    // another thread published an answer for the model meanwhile, that one is kept and returned.
    auto answer = find_profile(model);
    std::lock_guard lock(g_profiles_mutex);
    return g_profiles.emplace(model, std::move(answer)).first->second;
}

std::uint64_t cache_key_of(const std::optional<std::filesystem::path>& folder) {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> entries;
    if (folder) {
        std::error_code ec;
        // A folder that cannot be opened sets `ec` and ends the loop at once, leaving a key made
        // from the built-in texts alone.
        for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path& p = it->path();
            if (p.extension() != ".json") continue;
            std::error_code e1, e2;
            const auto size = std::filesystem::file_size(p, e1);
            const auto mtime = std::filesystem::last_write_time(p, e2);
            // Skips an entry whose size or time cannot be read, for instance one deleted during
            // the scan.
            if (e1 || e2) continue;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                                     .count();
            entries.emplace_back(base::utf8_lossy(p.filename().string()), static_cast<std::uint64_t>(size),
                                 static_cast<std::uint64_t>(seconds));
        }
    }
    // Directory order is unspecified; sorting makes the same set of files give the same key.
    std::sort(entries.begin(), entries.end());
    Hasher128 h;
    for (const auto& [name, size, time] : entries) h.str(name).u64(size).u64(time);
    for (std::size_t i = 0; i < kBuiltins.size(); ++i) h.str(kBuiltins[i].model).str(builtin_texts()[i]);
    return h.finish().lo;
}

std::uint64_t cache_key() {
    // Computed once, on the first call; later changes to the folder or the environment do not
    // alter it.
    static const std::uint64_t key = cache_key_of(dir());
    return key;
}

}  // namespace vm::preview::camera_profiles
