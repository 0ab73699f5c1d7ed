#pragma once
// The reasons formed below the interface (the engine's errors, the decoders' and the GPU start-up's texts)
// in the interface language. They are English wherever they are made, and stay so in the control
// channel's replies and the log; the window words them when it shows them.

#include <span>
#include <string>
#include <string_view>

namespace vm::ui::kit::i18n {

// System Info's values written in English around what the GPU start-up and the budget give, and worded
// with the reasons: the renderer when no GPU renders (with its reason), and a size in whole megabytes.
inline constexpr std::string_view kNoGpuText = "none (CPU rendering)";
inline constexpr std::string_view kNoGpuFormat = "none (CPU rendering): {}";
inline constexpr std::string_view kMegabytesFormat = "{} MB";

// The English formats of the reasons made below the interface that the window words field by field,
// each a key of the message catalogue.
std::span<const std::string_view> reason_formats() noexcept;

// `english`, a reason as it was made, in the calling thread's language: the catalogue's text for the whole
// of it; else the catalogue's text of the reason format it is written in, its fields worded the same way;
// else a list of reasons ("…; …") or a reason after a name ("{path}: {reason}"), each part worded so; else
// `english` itself.
std::string reason(std::string_view english);

}  // namespace vm::ui::kit::i18n
