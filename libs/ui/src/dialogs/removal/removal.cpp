#include <fmt/format.h>

#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>

namespace vm::ui::dialogs {

std::string delete_question(std::uint64_t count) {
    const bool fr = i18n::language() == Locale::Fr;
    const std::string subject = count == 1 ? std::string(i18n::tr("this photo"))
                                : fr       ? fmt::format("ces {} photos", count)
                                           : fmt::format("these {} photos", count);
    return fr ? fmt::format("Mettre {} dans Supprimées récemment ?", subject)
              : fmt::format("Move {} to Recently Deleted?", subject);
}

std::string remove_question(std::string_view name, std::uint64_t count) {
    const std::string_view s = count == 1 ? "" : "s";
    return i18n::language() == Locale::Fr
               ? fmt::format("Retirer « {} » et ses {} photo{} de la photothèque ?", name, count, s)
               : fmt::format("Remove “{}” and its {} photo{} from the library?", name, count, s);
}

}  // namespace vm::ui::dialogs
