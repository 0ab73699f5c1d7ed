#pragma once
// The work of a "dng" export: the raw original decoded and written as a DNG holding the photo's
// XMP sidecar packet.

#include <engine/export/batch.hpp>
#include <engine/export/copy_work.hpp>

namespace vm::engine::exports {

// "{file name}: DNG export needs a raw photo" for a file the raw layer does not recognise;
// "{file name}: {message}" when it does not decode; the DNG writer's message when writing fails.
base::expected<Exported, std::string> run_dng(const CopyWork& work,
                                              formats::exports::DngCompression compression,
                                              const std::string& file_name);

}  // namespace vm::engine::exports
