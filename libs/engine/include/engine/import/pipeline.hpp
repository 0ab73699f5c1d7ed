#pragma once
// An import's files prepared slice after slice with the copies and moves kept going between slices:
// one set of transfer workers ("vm-import-copy-{i}", up to eight, alive as long as the pipeline)
// takes the transfers in the order they were planned, so that the next slice's transfers start while
// the slowest ones of a slice still run. Slices come out in order, each once all its transfers are
// done, with the items `ImportJob::prepare_files` would have given for it alone. A transfer that
// collides (same content, or same name in the same folder) with one still under way is planned only
// once every earlier transfer is done.
//
//   import::PreparePipeline pipe(job, cancel);
//   pipe.add(slice);                        // planned; its transfers queued behind the earlier ones
//   auto batch = pipe.take(pipe.size() > 1);  // the oldest slice, once its transfers are done

#include <atomic>
#include <cstddef>
#include <engine/import/transfer.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace vm::engine::import {

struct ImportJob;

class PreparePipeline {
  public:
    // The job and the stop flag outlive the pipeline. Transfers queued when `cancel` is set are
    // skipped, as `run_plan` skips them.
    PreparePipeline(ImportJob& job, const std::atomic<bool>& cancel);
    // Waits for the transfers under way; the placements of slices not taken are rolled back.
    ~PreparePipeline();
    PreparePipeline(const PreparePipeline&) = delete;
    PreparePipeline& operator=(const PreparePipeline&) = delete;

    // Plans the slice (probes, duplicates, names) and queues its transfers.
    void add(const std::vector<std::filesystem::path>& files);
    // The slices the pipeline holds: added and not taken.
    std::size_t size() const;
    // The oldest slice the pipeline holds: at once when its transfers are done, else after waiting for
    // them when `wait` is set; none when no slice is left, or it is not done and `wait` is not set.
    std::optional<Prepared> take(bool wait);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vm::engine::import
