#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/jobs/jobs.hpp>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/shell/preview_clearing.hpp>
#include <vector>

namespace vm::ui::jobs {
namespace {

// A long job as the progress window shows it: its card while it runs, and what its Cancel does (none:
// it cannot be stopped).
struct Shown {
    std::optional<widgets::TaskCard> (*card)(VelmoraApp&);
    void (*cancel)(VelmoraApp&);
};

constexpr Shown kShown[] = {
    {[](VelmoraApp& app) { return import::progress_card(app); }, &import::cancel},
    {[](VelmoraApp& app) { return import::scan_card(app); }, &import::cancel_scan},
    {&export_task::progress_card, &export_task::cancel},
    {&preview_clearing::progress_card, nullptr},
    {&lightroom_import::progress_card, &lightroom_import::cancel},
};

}  // namespace

void tick(VelmoraApp& app) {
    merge::poll(app);
    import::poll_scan(app);
    import::tick(app);
    lightroom_import::tick(app);
    export_task::step(app);
}

void progress(VelmoraApp& app) {
    std::vector<widgets::TaskCard> cards;
    std::vector<const Shown*> of;
    for (const Shown& job : kShown)
        if (auto card = job.card(app)) {
            cards.push_back(std::move(*card));
            of.push_back(&job);
        }
    const auto clicked = widgets::task_cards(cards);
    if (clicked && of[*clicked]->cancel != nullptr) of[*clicked]->cancel(app);
}

}  // namespace vm::ui::jobs
