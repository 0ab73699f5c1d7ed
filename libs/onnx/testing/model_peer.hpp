#pragma once
// The model peer of the ONNX tests: models made by Debian's python3-onnx (make_models.py) and run by
// ONNX Runtime's CPU runtime from the npm package onnxruntime-node (ort_run.js).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::onnx_test {

// Runs a program (looked up on PATH when it has no slash) with extra environment entries; gives its
// standard output, or nothing when it could not start or did not exit with 0.
std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_env = {});

// Whether /usr/bin/python3 has the onnx and numpy modules.
bool have_python_onnx();

// Runs make_models.py: "models" (with "--bench" when asked) or "conformance" into `dir`. The samples
// folder is passed on. Gives an error text on failure.
std::optional<std::string> make_models(const std::string& what, const std::string& dir, bool bench = false);

// Runs face_reference.py: "prepare" (real photos, their face regions, a YuNet-shaped detector and an
// SFace-sized embedder), "decode" (faces from ONNX Runtime's detector outputs) or "crops" (reference
// face crops) in `dir`; see the script. Gives an error text on failure.
std::optional<std::string> face_reference(const std::string& what, const std::string& dir);

// The node_modules folder holding onnxruntime-node: $VM_ORT_NODE_MODULES, else
// ${XDG_CACHE_HOME:-$HOME/.cache}/velmora-peers/node_modules, when it holds the package and node runs.
std::optional<std::string> ort_modules();

// Runs ort_run.js on a jobs file (see the script); with repeats > 0 also times every job.
std::optional<std::string> run_ort(const std::string& modules, const std::string& jobs, int repeats = 0);

// A float32 little-endian file, and a sizes file "d0,d1,...".
std::vector<float> read_floats(const std::string& path);
std::vector<std::uint64_t> read_sizes(const std::string& path);
void write_floats(const std::string& path, const std::vector<float>& values);

// A fresh private folder under the temporary folder, and its removal.
std::string make_temp_dir();
void remove_dir(const std::string& dir);

}  // namespace vm::onnx_test
