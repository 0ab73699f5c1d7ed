#include <fmt/format.h>

#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>

namespace vm::ui::dialogs {

std::string delete_question(std::uint64_t count) {
    const std::string subject =
        count == 1 ? std::string(i18n::tr("this photo")) : i18n::format("these {} photos", count);
    return i18n::format("Move {} to Recently Deleted?", subject);
}

std::string remove_question(std::string_view name, std::uint64_t count) {
    const std::string_view s = count == 1 ? "" : "s";
    return i18n::format("Remove “{}” and its {} photo{} from the library?", name, count, s);
}

}  // namespace vm::ui::dialogs
