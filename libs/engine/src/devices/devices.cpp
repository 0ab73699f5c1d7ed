/*
 * Finds mounted volumes that hold a camera picture folder, keeps their list fresh in the
 * background, and judges a path given at launch for import. A scan lists the volume roots, then
 * the volumes in them, then looks for the picture folder in each. DeviceWatch answers with the
 * last known list while a thread scans anew, and calls the listener when the list differs. The
 * list and the listener have separate locks, and neither is held while the scanner thread scans or
 * the listener runs.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <cstdlib>
#include <engine/devices/devices.hpp>
#include <thread>

namespace vm::engine::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRootsVariable = "VELMORA_DEVICE_ROOTS";
constexpr std::string_view kThreadName = "velmora-devices";
constexpr std::string_view kPictureFolder = "dcim";

std::string text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

// Follows links, so a link to a folder counts; a path that cannot be examined does not.
bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

json::Value to_json(const std::vector<Device>& list) {
    json::Value out = json::Value::array();
    for (const auto& d : list) {
        json::Value o = json::Value::object();
        o.set("name", d.name);
        o.set("path", d.path);
        o.set("root", d.root);
        out.push_back(std::move(o));
    }
    return out;
}

// The variable replaces the usual roots instead of adding to them: "/a:/b" gives /a and /b and
// leaves out /mnt.
std::vector<fs::path> volume_roots() {
    std::vector<fs::path> roots;
    if (const char* env = std::getenv(std::string(kRootsVariable).c_str())) {
        std::string_view rest(env);
        for (;;) {
            const auto colon = rest.find(':');
            // Without a further colon, substr takes all that is left, so the last root is added
            // before the loop ends.
            roots.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return roots;
    }
    if (const char* user = std::getenv("USER"); user && *user) {
        roots.push_back(fs::path("/media") / user);
        roots.push_back(fs::path("/run/media") / user);
    }
    roots.emplace_back("/mnt");
    return roots;
}

std::vector<Device> scan() {
    return devices_in(volume_roots());
}

// Tries the two common spellings directly and lists the folder only when both are missing, to find
// a mixed one such as "Dcim".
std::optional<fs::path> dcim_in(const fs::path& folder) {
    for (const char* name : {"DCIM", "dcim"})
        if (is_folder(folder / name)) return folder / name;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() == kPictureFolder.size() && base::to_ascii_lower(name) == kPictureFolder &&
            is_folder(it->path()))
            return it->path();
    }
    return std::nullopt;
}

std::vector<Device> devices_in(const std::vector<fs::path>& roots) {
    std::vector<fs::path> volumes;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        // A root that does not exist or cannot be read is passed over, and the others are still
        // scanned.
        if (ec) continue;
        std::vector<fs::path> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code link_ec;
            // Links are left out, so a volume does not show up again under a second name.
            if (it->is_symlink(link_ec) || link_ec) continue;
            entries.push_back(it->path());
        }
        // Directory order is not fixed. Sorting within each root keeps the list the same from scan
        // to scan, so that store does not report a change for a mere reordering.
        std::sort(entries.begin(), entries.end());
        volumes.insert(volumes.end(), entries.begin(), entries.end());
    }
    std::vector<Device> out;
    for (const auto& volume : volumes) {
        auto dcim = dcim_in(volume);
        if (!dcim) continue;
        std::string root = text(volume);
        // Stops a volume from being listed twice when the same root was given twice.
        if (std::any_of(out.begin(), out.end(), [&](const Device& d) { return d.root == root; })) continue;
        // Braces evaluate from left to right, so root is read for the name before it is moved.
        // /mnt/CARD with a DCIM folder gives the name CARD and the path /mnt/CARD/DCIM.
        out.push_back({volume.has_filename() ? text(volume.filename()) : root, text(*dcim), std::move(root)});
    }
    return out;
}

// The first mutex guards the list, the scan time and the scanning flag, the second the listener.
// The scanner and the age limit are set in the constructor, before any thread can read them.
struct DeviceWatch::State {
    Scanner scanner;
    std::chrono::steady_clock::duration max_age;
    std::mutex mutex;
    std::vector<Device> devices;
    std::optional<std::chrono::steady_clock::time_point> last_scan;
    bool scanning = false;
    std::mutex listener_mutex;
    std::shared_ptr<const std::function<void()>> listener;

    void store(std::vector<Device> list) {
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            scanning = false;
            last_scan = std::chrono::steady_clock::now();
            // Has to be compared before the new list is moved in.
            changed = list != devices;
            devices = std::move(list);
        }
        if (!changed) return;
        std::shared_ptr<const std::function<void()>> call;
        {
            std::lock_guard lock(listener_mutex);
            // Taken as a shared copy and called with no lock held, so the listener may itself call
            // get or set_listener. It runs on the storing thread, which can be the scan thread.
            call = listener;
        }
        if (call && *call) (*call)();
    }
};

DeviceWatch::DeviceWatch(Scanner scanner, std::chrono::steady_clock::duration max_age)
    : state_(std::make_shared<State>()) {
    state_->scanner = std::move(scanner);
    state_->max_age = max_age;
}

DeviceWatch::~DeviceWatch() = default;

// Does not wait for a scan, so the first answer can be empty. With an age limit of 5 seconds, a
// list 4 seconds old is returned as it is; at 5 seconds a scan starts and the old list is still
// returned.
std::vector<Device> DeviceWatch::get() {
    std::lock_guard lock(state_->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!state_->scanning && (!state_->last_scan || now - *state_->last_scan >= state_->max_age)) {
        // Set under the lock before the thread starts, so further requests do not start a second
        // scan.
        state_->scanning = true;
        // The thread holds the state, so a watch that goes away first leaves it a valid one.
        auto started = base::spawn_guarded_detached(
            kThreadName, [state = state_] { state->store(state->scanner()); },
            // The scan faulted: the list stays as it was, and the next request scans again.
            [state = state_](std::string) {
                std::lock_guard lock(state->mutex);
                state->scanning = false;
            });
        if (!started) state_->scanning = false;  // the next request tries again
    }
    return state_->devices;
}

void DeviceWatch::store(std::vector<Device> list) {
    state_->store(std::move(list));
}

// A call already under way keeps its own share of the old listener, which is therefore not
// destroyed beneath it.
void DeviceWatch::set_listener(std::function<void()> listener) {
    auto next = std::make_shared<const std::function<void()>>(std::move(listener));
    std::lock_guard lock(state_->listener_mutex);
    state_->listener = std::move(next);
}

// Scans on the calling thread and returns when done; the lock is not held meanwhile, so get still
// answers from the old list.
std::vector<Device> DeviceWatch::scan_now() {
    auto list = state_->scanner();
    state_->store(list);
    return list;
}

DeviceWatch& global() {
    static DeviceWatch watch;
    return watch;
}

std::vector<Device> devices() {
    return global().get();
}

std::vector<Device> devices_now() {
    return global().scan_now();
}

void on_change(std::function<void()> listener) {
    global().set_listener(std::move(listener));
}

}  // namespace vm::engine::devices

namespace vm::engine::import {

// Cleans the path by its text alone, without resolving links, then refuses a bare root without a
// picture folder and the whole home folder.
LaunchPathOutcome launch_path(std::string_view argument, const std::optional<std::filesystem::path>& working,
                              const std::optional<std::filesystem::path>& home) {
    using Kind = LaunchPathOutcome::Kind;
    namespace fs = std::filesystem;
    // Trimmed for this test only; the path below keeps its spaces.
    if (base::trim(argument).empty()) return {};
    fs::path path(argument);
    if (path.is_relative()) {
        if (!working)
            return {Kind::Refused, std::string(argument),
                    "a relative path, and the working folder is unknown"};
        path = *working / path;
    }
    // "/mnt/card/../x/./" becomes /mnt/x.
    fs::path normal;
    for (const auto& part : path) {
        if (part == ".") continue;
        if (part == "..") {
            // At the root there is nothing left to remove, so a surplus ".." stays at the root.
            if (normal.has_relative_path()) normal = normal.parent_path();
            continue;
        }
        if (part.empty()) continue;  // the empty name after a trailing separator
        normal /= part;
    }
    const std::string text = base::utf8_lossy(normal.native());
    if (!normal.has_relative_path()) {
        // A whole drive is narrowed to its picture folder if it has one.
        if (auto dcim = devices::dcim_in(normal)) return {Kind::Import, base::utf8_lossy(dcim->native()), ""};
        return {Kind::Refused, text, "a whole drive"};
    }
    // Without a known home folder this test is left out.
    if (home && catalog::folder_key(base::utf8_lossy(home->native())) == catalog::folder_key(text))
        return {Kind::Refused, text, "the whole home folder"};
    return {Kind::Import, text, ""};
}

}  // namespace vm::engine::import
