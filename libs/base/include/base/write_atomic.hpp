#pragma once
// Replacing a small file as a whole, crash-safely, for the files a program keeps beside its data (model
// settings, manifests, install records): the steps of `TempFile` in one call. The bytes go to a fresh
// temporary file ".velmora-{pid}-{n}.tmp" in the target's own folder, created exclusively and never
// through a link, are synced, and only then take the final name by a rename over the target; the folder
// is synced after. A crash, a full disk or a failing write never leaves a half-written file under the
// final name, and every failure removes the temporary file. Safe to call from any thread.
//
//   if (auto written = base::write_atomic(folder / "settings.json", text); !written)
//       return fail(written.error());

#include <base/expected.hpp>
#include <base/temp_file.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace vm::base {

// Replaces `target` with `bytes`. The error is "{system text} (os error {n})", "{target} is not a file
// path" or "no free temp file name in {folder}".
expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vm::base
