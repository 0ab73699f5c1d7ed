#pragma once
// Writing XMP sidecars: the engine's packet of one photo, the text to write at a sidecar path (the
// packet merged into an existing sidecar so that other applications' properties survive, with a copy
// kept of a sidecar that cannot be read as XMP) and the photos whose sidecar an operation changes.

#include <catalog/catalog.hpp>
#include <catalog/io_error.hpp>
#include <catalog/op.hpp>
#include <functional>
#include <meta/xmp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::sidecar {

inline constexpr std::string_view kCreatorTool = "Orvane Kestrane Ruzidav";
inline constexpr std::string_view kLogTarget = "velmora_engine::sidecar";
// The highest counter of a kept copy's name ("{name}.bak-{stamp}-{n}").
inline constexpr unsigned kMaxBackupCounter = 999;

// The engine's sidecar packet of one photo; the catalog supplies the label names. `existing`, the
// properties of the sidecar the packet is merged into, names the keyword path lists (lr's and other
// applications') written besides dc:subject so that the file's lists stay in step.
std::string sidecar_packet(const catalog::Photo& photo, const catalog::Catalog& catalog,
                           const meta::XmpProps* existing = nullptr);

// The packet to write, given the properties of the existing sidecar (nothing when there is none or
// it is not XMP).
using PacketFor = std::function<std::string(const meta::XmpProps* existing)>;

// What is to be written at a sidecar path.
struct SidecarContents {
    std::string text;
    bool merged = false;
    std::optional<std::string> backup;  // the copy kept of an unreadable sidecar
};

// The text to write at `path`: the packet, merged into the existing sidecar when it reads as XMP;
// an existing file that does not is first copied to "{name}.bak-{stamp letters and digits}[-n]".
catalog::IoResult<SidecarContents> sidecar_contents(const std::string& path, const PacketFor& packet,
                                                    std::string_view stamp);
// The same with a packet that does not depend on the existing sidecar.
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
