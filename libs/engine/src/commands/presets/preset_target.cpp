/*
 * Refuses a preset target in three steps, and the first refusal is the one returned: the path as
 * given must pass the regular-file check, the final target must lie outside an on-disk library,
 * and the session must accept it for writing.
 */
#include "preset_target.hpp"

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/session/library.hpp>
#include <engine/session/originals.hpp>
#include <engine/session/session.hpp>

#include "session/open_library.hpp"

namespace vm::engine::cmd {

namespace fs = std::filesystem;

base::expected<void, std::string> check_preset_target(const Session& s, const fs::path& given,
                                                      const fs::path& target) {
    if (auto regular = regular_target(given); !regular) return regular;
    if (s.library_on_disk()) {
        std::error_code ec;
        // Links in the existing part of both paths are resolved, so a link leading into the
        // library is recognised although the target does not exist yet.
        const fs::path library = fs::weakly_canonical(OpenLibrary{s}.dir(), ec);
        const fs::path where = fs::weakly_canonical(fs::absolute(target, ec), ec);
        if (!library.empty() && !where.empty()) {
            // Compared by component: for library `/p/lib`, `/p/lib/x/a` gives `x/a` and is
            // refused, while `/p/lib2/a` gives `../lib2/a` and passes.
            const auto rel = where.lexically_relative(library);
            if (!rel.empty() && *rel.begin() != "..")
                return base::unexpected(
                    fmt::format("{} is inside the library folder: Kestrane Ruzidav never writes a preset "
                                "file there (choose "
                                "another folder)",
                                base::utf8_lossy(target.native())));
        }
    }
    return s.check_write_target(target);
}

}  // namespace vm::engine::cmd
