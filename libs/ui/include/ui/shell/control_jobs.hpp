#pragma once
// The long commands of the control channel, those whose row defers its answer (CommandSpec::defer), run
// across frames so that other connections' requests are answered meanwhile: "library.import" prepares its
// files on the import worker, commits them in the frame that finds them ready and answers once the journal
// writer has saved them; "app.export" and "app.exportPrevious" are prepared in the frame that takes them and
// write their files on the export run's worker; "faces.pump", when it would first have to read the
// recognition model in use from its file, and "faces.models.downloads", when it would first have to install
// an arrived download, wait while that is done on its own thread and then run; "faces.models.inspect" hashes
// and probes its file on a thread of its own. Each answer is the one the command gives when it runs at once,
// sent when the job ends.
//
// While a job runs, the requests that must not run beside it wait, in the order they came, until it ends:
// everything but the reads of `reads_only` (the commands whose rows say they only read) while an import runs
// or a face command waits (so that nothing changes the library between the preparation and the commit, nor
// lands in the import's undo step, nor runs before a face command it followed), and a further export while an
// export runs (so that a batch's names are settled against the files of the one before, as one after the
// other). An inspection holds nothing up. One connection sends its next request only after its answer, so its
// requests stay in order.
//
//   if (auto later = control_jobs::start(app, name, params)) …   // a LaterAnswer, or why it failed
//   if (control_jobs::must_wait(app, request)) hold it;           // each frame: control_jobs::tick(app)

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <engine/commands/face_models.hpp>
#include <engine/export/run.hpp>
#include <engine/import/run.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/control.hpp>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::control_jobs {

using Answer = base::expected<json::Value, std::string>;

// An import whose files the worker prepares.
struct Import {
    std::string_view name;  // the command's, from its row
    engine::import::ImportRun run;
    std::optional<json::Value> journal;  // the parameters the command journal records, as at once
    base::Sender<Answer> answer;
    bool committed = false;  // its changes are on their way to the journal
};

// An export whose batch runs on its worker as the command writes it.
struct Export {
    engine::exports::ExportRun run;
    base::Sender<Answer> answer;
};

// A face command waiting for the face models' work on their own threads (the recognition model in use
// being read for "faces.pump", a download's installation for "faces.models.downloads"): its row, whose
// `defer.busy` tells whether that work runs.
struct FaceWait {
    const engine::CommandSpec* spec;
    json::Value params;
    base::Sender<Answer> answer;
};

// A face-model file being inspected on its own thread.
struct FaceInspection {
    std::string path;
    base::Receiver<engine::Expected<engine::cmd::face_models::Inspection>> inspected;
    base::Sender<Answer> answer;
};

struct Jobs {
    std::optional<Import> import;
    std::optional<Export> exporting;
    std::optional<FaceWait> face_wait;
    std::vector<FaceInspection> face_inspections;
};

// Starts `name` as a job when its row defers its answer (CommandSpec::defer) and it can start: where its
// answer will arrive. None means the command runs at once: another command, a background export, or one
// that the command refuses at once (it gives the same refusal then).
std::optional<base::expected<LaterAnswer, std::string>> start(VelmoraApp& app, std::string_view name,
                                                              const json::Value& params);

// Whether `request` waits until the running jobs allow it (see the header comment).
bool must_wait(VelmoraApp& app, const ControlRequest& request);
// Whether `request` only reads: one that may run while an import does.
bool reads_only(const ControlRequest& request);

// Commits an import whose files are ready and sends the answers of the jobs that ended. Once per frame.
void tick(VelmoraApp& app);

}  // namespace vm::ui::control_jobs
