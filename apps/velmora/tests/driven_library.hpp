// A library folder filled by the engine driver, and one control connection to the built program
// running on it without a window: the harness of the end-to-end command tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

const char* velmora_binary_path();

namespace vm::app::testing {

inline std::filesystem::path sample_dir() {
    return VM_SAMPLES_DIR;
}

// Whether this run drives the program's real window: VM_TEST_WINDOW=1 with a display, as in the Xvfb
// twins of the program tests.
inline bool window_run() {
    const char* v = std::getenv("VM_TEST_WINDOW");
    return v != nullptr && std::string_view(v) == "1" && std::getenv("DISPLAY") != nullptr;
}

// The value under `keys` in turn (object members), or null when one is missing.
inline json::Value at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* p = &v;
    for (const auto k : keys) {
        p = p->find(k);
        if (p == nullptr) return json::Value();
    }
    return *p;
}

// The first member `key` found anywhere inside `v`, depth first; null when none.
inline json::Value find_key(const json::Value& v, std::string_view key) {
    if (v.is_object()) {
        if (const json::Value* hit = v.find(key)) return *hit;
        for (const auto& [k, member] : v.as_object()) {
            json::Value inner = find_key(member, key);
            if (!inner.is_null()) return inner;
        }
    } else if (v.is_array()) {
        for (const auto& item : v.as_array()) {
            json::Value inner = find_key(item, key);
            if (!inner.is_null()) return inner;
        }
    }
    return json::Value();
}

inline json::Value parse_reply(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// The rectangle of the widget listed last under `name` in a "ui.widgets" reply, or none.
inline std::optional<json::Value> widget_rect(const json::Value& list, std::string_view name) {
    std::optional<json::Value> found;
    if (!list.is_array()) return found;
    for (const auto& w : list.as_array())
        if (const json::Value* id = w.find("id"); id != nullptr && *id == json::Value(name)) {
            const json::Value* rect = w.find("rect");
            found = rect != nullptr ? *rect : json::Value();
        }
    return found;
}

// Looks at the widgets through `look` (a "ui.widgets" reply each call), at most `polls` times `gap`
// apart, until the widget `name` is found at the same place twice in a row (a window fitted to its
// content is measured in one frame and placed in the next; a panel may gain a scroll bar): its
// rectangle, else the last one seen.
template <class Look>
std::optional<json::Value> placed_widget(Look look, std::string_view name, int polls,
                                         std::chrono::milliseconds gap) {
    std::optional<json::Value> last;
    for (int i = 0; i < polls; ++i) {
        std::optional<json::Value> now = widget_rect(look(), name);
        if (now && last && *now == *last) return now;
        if (now) last = std::move(now);
        std::this_thread::sleep_for(gap);
    }
    return last;
}

struct DrivenLibrary {
    TempDir home;
    std::filesystem::path dir = home.path / "test.vmlx";
    // More "NAME=value" entries for the program's environment.
    std::vector<std::string> env;

    // The program's own folder under the test's home: its settings (ui.json), log and models.
    std::filesystem::path settings_dir() const {
        return home.path / ".local" / "share" / "Orvane Kestrane Ruzidav";
    }

    // A copy of the sample at this path under the samples folder, in the test's own folder: a library
    // adds files in place, and the program may write beside them (sidecars, edit copies).
    std::filesystem::path copy_sample(const std::filesystem::path& relative) const {
        const std::filesystem::path copy = home.path / "originals" / relative;
        std::filesystem::create_directories(copy.parent_path());
        if (!std::filesystem::exists(copy)) std::filesystem::copy_file(sample_dir() / relative, copy);
        return copy;
    }

    // A copy of the sample (as copy_sample) added to the library in place; the test fails when the
    // driver refuses it.
    std::filesystem::path add_sample(const std::filesystem::path& relative) {
        const std::filesystem::path copy = copy_sample(relative);
        const std::string answer =
            drive(fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", copy.string()) + "\n");
        EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
        return copy;
    }
    // `count` distinct copies of the sample at `relative` (bytes added after its end: the same picture),
    // added to the library in place from the test's own folder; false when the sample is not there.
    bool add_copies(const std::filesystem::path& relative, int count) {
        const std::filesystem::path sample = sample_dir() / relative;
        if (!std::filesystem::exists(sample)) return false;
        const std::filesystem::path photos = home.path / "photos";
        std::filesystem::create_directories(photos);
        std::string paths;
        for (int i = 0; i < count; ++i) {
            const std::filesystem::path copy = photos / fmt::format("IMG_{:04}.jpg", i);
            std::filesystem::copy_file(sample, copy);
            std::ofstream(copy, std::ios::app | std::ios::binary) << "copy " << i;
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", copy.string());
        }
        const std::string answer = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
        return true;
    }
    // Runs the engine driver (ENGINE_DRIVER, defined by the test target) on the folder with these
    // JSON lines and returns its answers.
    std::string drive(const std::string& lines) {
        spit(home.path / "in.jsonl", lines);
        const std::string cmd =
            fmt::format("'{}' '{}' < '{}' > '{}'", ENGINE_DRIVER, dir.string(),
                        (home.path / "in.jsonl").string(), (home.path / "out.jsonl").string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return slurp(home.path / "out.jsonl");
    }

    std::unique_ptr<Program> start() {
        std::vector<std::string> vars{"HOME=" + home.path.string(), "VELMORA_HEADLESS=1",
                                      "VELMORA_LANGUAGE=en"};
        vars.insert(vars.end(), env.begin(), env.end());
        return std::make_unique<Program>(
            velmora_binary_path(), std::vector<std::string>{"--library", dir.string(), "--control", "0"},
            std::move(vars));
    }

    // The program on the library with its interface: headless, or in a window on the test's display.
    std::unique_ptr<Program> start_ui(bool window, std::string_view language = "en") {
        std::vector<std::string> vars{"HOME=" + home.path.string(),
                                      "VELMORA_LANGUAGE=" + std::string(language)};
        if (window) {
            for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE"})
                if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
        } else {
            vars.push_back("VELMORA_HEADLESS=1");
        }
        vars.insert(vars.end(), env.begin(), env.end());
        return std::make_unique<Program>(
            velmora_binary_path(), std::vector<std::string>{"--library", dir.string(), "--control", "0"},
            std::move(vars));
    }

    // The catalog as a session opening the folder sees it.
    std::string snapshot() const {
        engine::Session s;
        auto opened = s.open_library(dir);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return s.catalog().to_snapshot();
    }
};

// One connection to a running program, calling any control method.
struct MethodClient {
    std::unique_ptr<Program> program;
    std::unique_ptr<Client> client;
    int next_id = 1;

    explicit MethodClient(std::unique_ptr<Program> p) : program(std::move(p)) {
        auto port = program->control_port();
        EXPECT_TRUE(port) << program->err();
        if (port) client = std::make_unique<Client>(*port);
    }
    json::Value call(std::string_view method, std::string_view params = "{}") {
        auto reply =
            client->call(fmt::format(R"({{"method":"{}","params":{},"id":{}}})", method, params, next_id++));
        EXPECT_TRUE(reply) << method;
        return reply ? parse_reply(*reply) : json::Value();
    }
};

// One connection to the program running on a driven library.
struct Remote {
    std::unique_ptr<Program> program;
    std::unique_ptr<Client> client;
    int next_id = 1;

    explicit Remote(DrivenLibrary& lib) : program(lib.start()) {
        auto port = program->control_port();
        EXPECT_TRUE(port) << program->err();
        if (port) client = std::make_unique<Client>(*port);
    }

    // The whole reply of one command.
    json::Value call(std::string_view command, std::string_view text = "{}") {
        const int id = next_id++;
        std::string params(text);  // one request per line
        std::replace(params.begin(), params.end(), '\n', ' ');
        auto reply = client->call(
            fmt::format(R"({{"method":"command","params":{{"command":"{}","params":{}}},"id":{}}})", command,
                        params, id));
        EXPECT_TRUE(reply) << command;
        return reply ? parse_reply(*reply) : json::Value();
    }
    // The result of a command that must succeed.
    json::Value ok(std::string_view command, std::string_view params = "{}") {
        json::Value r = call(command, params);
        const json::Value* good = r.find("ok");
        EXPECT_TRUE(good && *good == json::Value(true))
            << command << " " << params << ": " << json::to_string(r);
        const json::Value* result = r.find("result");
        return result ? *result : json::Value();
    }
    // The error text of a command that must fail.
    std::string error(std::string_view command, std::string_view params = "{}") {
        json::Value r = call(command, params);
        EXPECT_EQ(r.find("ok") ? *r.find("ok") : json::Value(), json::Value(false))
            << command << " " << params;
        const json::Value* e = r.find("error");
        return e && e->is_string() ? e->as_string() : json::to_string(r);
    }
    void quit() {
        EXPECT_TRUE(client->call(R"({"method":"app.quit"})"));
        EXPECT_EQ(program->wait(), 0) << program->err();
    }
};

}  // namespace vm::app::testing
