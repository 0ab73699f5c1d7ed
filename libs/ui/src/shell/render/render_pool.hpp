#pragma once
// The renderer's job pool: render slots as keys, render results as results.

#include <preview/job.hpp>
#include <preview/pool.hpp>
#include <ui/shell/render/render.hpp>

namespace vm::ui::shell::render {

struct Renderer::Pool final : preview::JobPool<Slot, preview::RenderResult> {
    using JobPool::JobPool;
};

// The thread names of the workers: "vm-job-0", "vm-job-1", …
inline constexpr const char* kWorkerPrefix = "vm-job-";

// A result carrying only an error, for the request it answers.
inline preview::RenderResult error_result(std::uint64_t ticket, std::uint64_t key, catalog::PhotoId photo,
                                          std::string message) {
    preview::RenderResult r;
    r.outcome = base::unexpected(std::move(message));
    r.stamp = ticket;
    r.key = key;
    r.photo = photo;
    return r;
}

}  // namespace vm::ui::shell::render
