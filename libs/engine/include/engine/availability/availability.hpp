#pragma once
// Whether original files are there, answered without stalling the caller. In direct mode the file
// system is asked at once. Once a callback is installed, answers come from a cache of results at most
// 15 s old, and every other test runs on one background thread "vm-availability", which calls the
// callback when a result is new or changed; a path with no result in the cache answers none.
//
//   engine::originals::Availability available;
//   available.run_in_background([&] { window.request_frame(); });
//   if (available.is_offline(path)) ...

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine::originals {

class Availability {
  public:
    using ExistsFn = std::function<bool(const std::string& path)>;
    static constexpr std::chrono::seconds kFresh{15};

    // Direct mode with the file system's test: the file's metadata can be read, following links.
    Availability();
    // With another existence test and freshness (tests).
    Availability(ExistsFn exists, std::chrono::steady_clock::duration fresh);
    ~Availability();
    Availability(const Availability&) = delete;
    Availability& operator=(const Availability&) = delete;

    // Switches on background mode (for good); a later callback replaces the former.
    void run_in_background(std::function<void()> callback);
    // Yes, no, or none while the cache holds no result for the path.
    std::optional<bool> exists(std::string_view path);
    // Exactly when `exists` answers no.
    bool is_offline(std::string_view path) { return exists(path) == false; }

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The file system's existence test.
bool fs_exists(const std::string& path);

// The checker that the render jobs of every session ask about original files; made on first use, in
// direct mode until the interface installs its callback.
Availability& checker();

}  // namespace vm::engine::originals
