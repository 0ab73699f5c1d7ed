#pragma once
// The GPU adapters listed in a process of their own: the program's binary run again with the listing
// argument lists the Vulkan 1.3 devices on its standard output and ends, so that a driver the program
// will not use (the software adapter, refused) is never loaded into the program itself, where it would
// stay mapped for the life of the process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::gpu::adapters {

// The one argument that makes the program's binary list the adapters and end.
inline constexpr std::string_view kListingArgument = "--list-gpu-adapters";

// The first step of the program's entry: with the listing argument alone, lists the adapters and ends
// the process at once (no exit handlers: the driver's teardown and leaks are not the listing's).
// Otherwise notes that this binary can be run as the listing, so that the GPU start-up lists the
// adapters apart from now on, and returns. A binary that never calls it (a test) lists them in its own
// process.
void list_if_asked(int argc, char** argv);

// One Vulkan 1.3 device as listed: its name and its VkPhysicalDeviceType.
struct Listed {
    std::string name;
    int type = 0;
};

struct Listing {
    std::optional<int> instance_error;  // the VkResult of an instance that could not be made
    std::vector<Listed> adapters;       // in the driver's order
    // Why the listing is not complete: it ended early (a driver's crash), or its answer was cut short.
    std::optional<std::string> failure;
};

// The listing's answer read back; one not ended by its last line is a failure.
Listing parse(std::string_view answer);

// The adapters listed by the program's binary run as the listing; none when this binary is not known to
// be one (list_if_asked was not called) or no process could be started, and the caller lists them itself.
std::optional<Listing> list_apart();

}  // namespace vm::gpu::adapters
