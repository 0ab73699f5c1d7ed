/*
 * Drives TempFile through its four steps with syncing on and passes on the first error's text. An
 * early return destroys temp, which removes the unfinished file and leaves the target as it was.
 */
#include <base/temp_file.hpp>
#include <base/write_atomic.hpp>

namespace vm::base {

expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto temp = TempFile::beside(target);
    if (!temp) return unexpected(std::move(temp.error().text));
    if (auto written = temp->write(bytes); !written) return unexpected(std::move(written.error().text));
    if (auto finished = temp->finish(true); !finished) return unexpected(std::move(finished.error().text));
    if (auto renamed = temp->rename_over_target(true); !renamed)
        return unexpected(std::move(renamed.error().text));
    return {};
}

}  // namespace vm::base
