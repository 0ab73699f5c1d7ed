#pragma once
// One read and one decode of a photo's file for the render jobs of that photo that load it at different
// sizes, such as a preview build's grid thumbnail and loupe view.
#include <preview/job.hpp>
#include <span>

namespace vm::preview {

// Loads the file once, at each job's limit, for the jobs of `jobs` that would load it from the first such
// job's path with its sizes loader (without a denoised picture, not cancelled, and not finding their
// picture in their cache, which is looked up once), and hands each its decoded source in memory. A job
// whose size fails keeps its reference, and loads it (and falls back) on its own. With fewer than two such
// jobs nothing is loaded.
void share_decode(std::span<RenderJob> jobs);

}  // namespace vm::preview
