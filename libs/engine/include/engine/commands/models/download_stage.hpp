#pragma once
// Where a model download the interface follows stands, as the kind's download listing shows it.

#include <cstdint>

namespace vm::engine::cmd {

enum class DownloadStage : std::uint8_t {
    under_way,  // running, arrived, or being installed
    installed,  // installed, its entry still listed
    ended,      // failed, cancelled, or no longer listed
};

}  // namespace vm::engine::cmd
