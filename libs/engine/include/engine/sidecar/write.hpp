#pragma once
// Writing XMP sidecars: the engine's packet of one photo, the text to write at a sidecar path (the
// packet merged into an existing sidecar so that other applications' properties survive, with a copy
// kept of a sidecar that cannot be read as XMP) and the photos whose sidecar an operation changes.

#include <catalog/catalog.hpp>
#include <catalog/io_error.hpp>
#include <catalog/op.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::sidecar {

inline constexpr std::string_view kCreatorTool = "Orvane Kestrane Ruzidav";
inline constexpr std::string_view kLogTarget = "velmora_engine::sidecar";
// The highest counter of a kept copy's name ("{name}.bak-{stamp}-{n}").
inline constexpr unsigned kMaxBackupCounter = 999;

// The engine's sidecar packet of one photo; the catalog supplies the label names.
std::string sidecar_packet(const catalog::Photo& photo, const catalog::Catalog& catalog);

// What is to be written at a sidecar path.
struct SidecarContents {
    std::string text;
    bool merged = false;
    std::optional<std::string> backup;  // the copy kept of an unreadable sidecar
};

// The text to write at `path`: the packet, merged into the existing sidecar when it reads as XMP;
// an existing file that does not is first copied to "{name}.bak-{stamp letters and digits}[-n]".
catalog::IoResult<SidecarContents> sidecar_contents(const std::string& path, std::string_view packet,
                                                    std::string_view stamp);

// One sidecar written.
struct SavedSidecar {
    std::string path;
    bool merged = false;
    std::optional<std::string> backup;
};

// Appends the photos whose sidecar content `op` may change (ratings, flags, labels, develop
// settings and metadata), each once, in first-seen order.
void op_photos(const catalog::Op& op, std::vector<catalog::PhotoId>& ids);

}  // namespace vm::engine::sidecar
