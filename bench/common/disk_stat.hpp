#pragma once
// What /proc/diskstats tells of the disk a folder lives on, for the benchmarks whose programs write
// to it: the writes of everything on the machine, the measured program's among them.

#include <filesystem>
#include <optional>

namespace vm::bench {

// The MiB written so far to the device holding `folder` (its partition's line); none when the
// device is not listed (a tmpfs, an overlay).
std::optional<double> disk_written_mib(const std::filesystem::path& folder);

}  // namespace vm::bench
