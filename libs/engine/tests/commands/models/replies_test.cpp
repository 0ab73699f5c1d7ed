// The model commands of both kinds, denoise and faces, run through one table of calls against the
// stored replies: without a models folder, with an empty one and with one installed model, each call's
// reply (its result or its error text, the folder's path written as <dir>) in call order.
// VM_UPDATE_GOLDEN=1 rewrites the file from the commands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <engine/denoise/state.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <fstream>
#include <json/value.hpp>
#include <sstream>
#include <string>

#include "../../denoise/model_folder.hpp"
#include "denoise/session_state.hpp"
#include "faces/session_state.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

// The calls, in order: `{}` stands for the kind's prefix ("denoise.models" or "faces.models").
constexpr struct {
    // The part of the command name after `<kind>.models.`, so "list" runs as "denoise.models.list"
    // or "faces.models.list".
    std::string_view command;
    // The parameters as JSON text. `<dir>` is swapped for the temporary folder just before the
    // call, while the stored reply keeps the text as it stands here.
    std::string_view params;
} kCalls[] = {
    {"list", "{}"},
    {"inspect", "{}"},
    {"inspect", R"({"path":"<dir>/missing.onnx"})"},
    {"inspect", R"({"path":"<dir>/model.txt"})"},
    {"select", "{}"},
    {"select", R"({"id":5})"},
    {"select", R"({"id":"nope"})"},
    {"select", R"({"id":"mine"})"},
    {"select", R"({"id":null})"},
    {"test", "{}"},
    {"test", R"({"id":"nope"})"},
    {"install", "{}"},
    {"install", R"({"path":"<dir>/missing.onnx"})"},
    {"download", "{}"},
    {"download", R"({"id":"nope"})"},
    {"download", R"({"id":"nope","acknowledged":true})"},
    {"downloads", "{}"},
    {"downloadCancel", "{}"},
    {"downloadCancel", R"({"id":"nope"})"},
    {"remove", "{}"},
    {"remove", R"({"id":"../up"})"},
    {"remove", R"({"id":"nope"})"},
    {"remove", R"({"id":"mine"})"},
    {"list", "{}"},
};

// None leaves the session's models folder as the session set it up, Empty points it at a new
// folder with nothing in it, and OneModel adds one model with the id "mine" to that folder.
enum class Folder { None, Empty, OneModel };

// Replaces each occurrence from left to right and goes on after the inserted text, so a `to` that
// contains `from` is not expanded again. `from` must not be empty: an empty pattern is found at
// every position and the loop would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A recognition model of the built-in list, under the id "mine".
std::string face_manifest() {
    // Taken by value, because the id is changed before the manifest is written.
    for (vm::faces::ModelManifest m : vm::faces::known::all()) {
        if (m.role != vm::faces::Role::Embedder) continue;
        m.id = "mine";
        return vm::faces::manifest::write(m);
    }
    ADD_FAILURE() << "no built-in recognition model";
    return {};
}

// Runs the whole table in one new session and one temporary folder. The calls share that state, so
// their order matters: "mine" is selected before it is removed, and the second "list" shows what
// the calls in between left behind.
std::string replies_of(std::string_view kind, Folder folder) {
    denoise_test::Folder tmp;
    const fs::path models = tmp.path / "models";
    const std::string dir = tmp.path.string();
    Session s;
    // A fixed clock keeps any time taken from it the same in each run, which a comparison with
    // stored text needs.
    s.use_clock([] { return std::string("2026-01-31T09:05:07"); });
    const bool denoise = kind == "denoise";
    if (folder != Folder::None) {
        fs::create_directories(models);
        if (denoise) {
            engine::denoise::state(s).models_dir = models;
        } else {
            faces::state(s).models_dir = models;
        }
    }
    if (folder == Folder::OneModel) {
        if (denoise) {
            denoise_test::add_model(models, "mine", "mine");
        } else {
            denoise_test::write_file(models / "mine" / "face-model.json", face_manifest());
            denoise_test::write_file(models / "mine" / "model.onnx", "x");
        }
    }
    // Lies beside the models folder, not in it. It gives "inspect" a path that exists with another
    // extension, while missing.onnx is never created.
    denoise_test::write_file(tmp.path / "model.txt", "x");
    std::string out;
    for (const auto& call : kCalls) {
        const std::string name = fmt::format("{}.models.{}", kind, call.command);
        const std::string params = replaced(std::string(call.params), "<dir>", dir);
        auto parsed = json::parse(params);
        EXPECT_TRUE(parsed) << params;
        // Parameters that don't parse are recorded as a failure, and the call then runs with an
        // empty object, so the rest of the table still gets its replies.
        auto r = s.execute(name, parsed ? std::move(*parsed) : json::Value::object());
        const std::string reply = r ? json::to_string(*r) : "error: " + r.error().to_string();
        // The temporary path differs from run to run, so it is turned back into `<dir>` in results
        // and error texts alike.
        out += fmt::format("{} {} -> {}\n", name, call.params, replaced(reply, dir, "<dir>"));
    }
    return out;
}

// Two kinds times three folder states give six sections, each a `#` heading followed by the 24
// calls of the table.
TEST(ModelCommandReplies, BothKindsMatchTheStoredReplies) {
    std::string text;
    for (const std::string_view kind : {"denoise", "faces"}) {
        for (const auto& [folder, label] :
             {std::pair{Folder::None, "no models folder"}, std::pair{Folder::Empty, "an empty models folder"},
              std::pair{Folder::OneModel, "one installed model"}}) {
            text += fmt::format("# {}, {}\n", kind, label);
            text += replies_of(kind, folder);
        }
    }
    const std::string path = VM_ENGINE_GOLDEN_DIR "/model_command_replies.txt";
    // Just the exact value "1" rewrites the file; with any other value the comparison runs. A
    // rewriting run is reported as skipped, because it has compared nothing.
    if (const char* update = std::getenv("VM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        GTEST_SKIP() << "rewrote " << path;
    }
    // Binary mode here and in the rewrite keeps line endings as they are, so the comparison is
    // byte for byte.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
}

}  // namespace
}  // namespace vm::engine
