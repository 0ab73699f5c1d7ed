/*
 * Builds two of the refusals a download's start answers with: one for a model that has no download
 * record, one for licence terms not yet accepted, which names the kind's list command.
 */
#include "model_downloads.hpp"

#include <fmt/format.h>

namespace vm::engine::cmd::model_downloads {

EngineError no_download(std::string_view command) {
    return bad(command,
               "Kestrane Ruzidav has no download for that model: get the file from its page, then add it");
}

EngineError not_accepted(const Names& names) {
    return bad(
        names.download,
        fmt::format("the licence has not been accepted: show the user the model's terms (see `{}`) and "
                    "pass `acknowledged: true` once they agree",
                    names.list));
}

}  // namespace vm::engine::cmd::model_downloads
