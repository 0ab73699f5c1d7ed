#pragma once
// Camera cards and cameras mounted as drives: a volume is one when it has a picture folder (DCIM, in any
// letter case) at its top. The process-wide watch keeps the last list, rescans on a "velmora-devices"
// thread when the list is 2 s old and someone asks, and calls a listener when the list changed.
// Volume roots: `VELMORA_DEVICE_ROOTS` split at ":", else /media/$USER, /run/media/$USER and /mnt.

#include <chrono>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::devices {

struct Device {
    std::string name;  // the volume's folder name
    std::string path;  // its picture folder
    std::string root;  // the volume's folder
    friend bool operator==(const Device&, const Device&) = default;
};

json::Value to_json(const std::vector<Device>& list);

// The folders whose entries are mounted volumes, read now.
std::vector<std::filesystem::path> volume_roots();
std::vector<Device> scan();
std::vector<Device> devices_in(const std::vector<std::filesystem::path>& roots);
// The folder's picture folder: DCIM, else dcim, else the first listed entry spelled so in any case.
std::optional<std::filesystem::path> dcim_in(const std::filesystem::path& folder);

class DeviceWatch {
  public:
    using Scanner = std::function<std::vector<Device>()>;
    static constexpr std::chrono::seconds kMaxAge{2};

    explicit DeviceWatch(Scanner scanner = &scan, std::chrono::steady_clock::duration max_age = kMaxAge);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // A copy of the stored list; starts a background rescan when none runs and the list is old.
    std::vector<Device> get();
    // Stores the list; calls the listener, outside the locks, when it differs from the stored one.
    void store(std::vector<Device> list);
    void set_listener(std::function<void()> listener);
    // Runs the scanner on this thread and stores its result.
    std::vector<Device> scan_now();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide watch, made on first use.
DeviceWatch& global();
std::vector<Device> devices();
std::vector<Device> devices_now();
void on_change(std::function<void()> listener);

}  // namespace vm::engine::devices

namespace vm::engine::import {

struct LaunchPathOutcome {
    enum class Kind : std::uint8_t { Blank, Import, Refused };
    Kind kind = Kind::Blank;
    std::string path;
    std::string reason;  // only for Refused
    friend bool operator==(const LaunchPathOutcome&, const LaunchPathOutcome&) = default;
};

// One launch argument as an import source, or refused with its reason.
LaunchPathOutcome launch_path(std::string_view argument, const std::optional<std::filesystem::path>& working,
                              const std::optional<std::filesystem::path>& home);

}  // namespace vm::engine::import
