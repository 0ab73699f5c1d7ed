#pragma once
// "photo.convertToDng": raw photos written as lossless DNG files beside their raws and relinked to them.
// "photo.duplicate", "photo.reload" and "photo.editExternal": a real second file of a photo, the file
// facts of changed originals read again, and a 16-bit TIFF edit copy stacked on its original.

#include <catalog/op.hpp>
#include <engine/commands/command.hpp>
#include <optional>
#include <vector>

namespace vm::preview {
struct ProbeInfo;
}

namespace vm::engine::cmd::convert {

// The one record of "photo.convertToDng".
std::vector<CommandSpec> specs();

// {"converted": [{id, path, original}], "skipped": [[id, reason]]}; all relinks are one undo step.
CommandResult convert(Session& session, const json::Value& params);

// The records of "photo.duplicate", "photo.reload" and "photo.editExternal", in that order.
std::vector<CommandSpec> edit_specs();

// {"ids": [new ids]}: each photo's file copied beside it under the first free "-copy" name and added
// with the same settings, metadata and plain albums; one undo step "Duplicate" for any count.
CommandResult duplicate(Session& session, const json::Value& params);
// {"reloaded": [ids]}: changed file facts recorded and missing camera fields filled from the files.
// Files that could not be read fail it with kReloadFailedFormat, their "name: reason" texts joined by
// kReasonSeparator.
CommandResult reload(Session& session, const json::Value& params);
inline constexpr std::string_view kReloadFailedFormat = "can't reload {}";
inline constexpr std::string_view kReasonSeparator = "; ";
// {"path", "id", "original"}: the active photo rendered as a 16-bit TIFF beside it, added and stacked on top.
CommandResult edit_external(Session& session, const json::Value& params);

// "setContent" with the probed facts when the content hash, file size, width, height or preview-only
// reason differs from the photo's; otherwise none.
std::optional<catalog::Op> content_op(catalog::PhotoId id, const catalog::Photo& photo,
                                      const preview::ProbeInfo& probe);

}  // namespace vm::engine::cmd::convert
