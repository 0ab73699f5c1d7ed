/*
 * Sends control-method names with JSON parameter text through `reply` to a `FakeHost`, then
 * compares the exact reply text and what the host recorded. The table covers command calls, dialog
 * calls and unknown names; the two later tests cover quitting, allowed and refused. Replies are
 * compared as strings, so key order and spacing count as well as values.
 */
#include <gtest/gtest.h>

#include <json/value.hpp>
#include <string>
#include <ui/shell/control.hpp>
#include <vector>

#include "fake_host.hpp"

namespace vm::ui::shell {
namespace {

using testing::FakeHost;
using testing::reply;

TEST(ControlMethods, RepliesTable) {
    struct Row {
        const char* method;
        const char* params;
        const char* reply;
        const char* ran;  // name and params the host ran, or nullptr
    };
    // Absent or null params reach the host as `{}`, while an array passes through unchanged. When
    // both keys are given, `command` wins over `id`: `{"id":"b","command":"a"}` runs `a {}`.
    const Row rows[] = {
        {"command", R"({"command":"a","params":{"k":1}})", R"({"ok":true,"result":"done"})", R"(a {"k":1})"},
        {"engine.execute", R"({"command":"a","params":null})", R"({"ok":true,"result":"done"})", "a {}"},
        {"ui.menu.invoke", R"({"command":"a"})", R"({"ok":true,"result":"done"})", "a {}"},
        {"command", R"({"id":"view.detail"})", R"({"ok":true,"result":"done"})", "view.detail {}"},
        {"command", R"({"id":"b","command":"a"})", R"({"ok":true,"result":"done"})", "a {}"},
        {"command", R"({"command":"a","params":[1]})", R"({"ok":true,"result":"done"})", "a [1]"},
        {"command", R"({"command":"fails"})", R"({"error":"it failed","ok":false})", "fails {}"},
        {"command", R"({"command":3})", R"({"error":"missing `command`","ok":false})", nullptr},
        {"command", "null", R"({"error":"missing `command`","ok":false})", nullptr},
        {"engine.commands", "{}", R"({"ok":true,"result":["x"]})", nullptr},
        {"ui.dialog.confirm", "{}", R"({"error":"no dialog open","ok":false})", nullptr},
        {"ui.dialog.cancel", "{}", R"({"ok":true,"result":null})", nullptr},
        {"Command", "{}", R"({"error":"unknown method `Command`","ok":false})", nullptr},
        {"nope", "{}", R"({"error":"unknown method `nope`","ok":false})", nullptr},
    };
    for (const Row& r : rows) {
        // A fresh host for each row keeps the run and repaint counts from carrying over.
        FakeHost host;
        EXPECT_EQ(reply(host, r.method, r.params), r.reply) << r.method << " " << r.params;
        if (r.ran == nullptr) {
            EXPECT_TRUE(host.runs.empty()) << r.method;
        } else {
            // This must stop the test on a mismatch, because the next line indexes `runs[0]`.
            ASSERT_EQ(host.runs.size(), 1u);
            EXPECT_EQ(host.runs[0].first + " " + host.runs[0].second, r.ran);
            // The `fails` row expects a repaint too, so an error from a command that ran doesn't
            // suppress it.
            EXPECT_EQ(host.repaints, 1);
        }
    }
}

TEST(ControlMethods, QuitAnswersNullAndAsksTheWindowToClose) {
    FakeHost host;
    EXPECT_EQ(reply(host, "app.quit", "{}"), R"({"ok":true,"result":null})");
    EXPECT_EQ(host.quits, 1);
}

TEST(ControlMethods, AQuitThatCannotEndAnswersWhyAndAsksNothing) {
    FakeHost host;
    host.refusal = "1 change couldn't be written to disk: No space";
    EXPECT_EQ(reply(host, "app.quit", "{}"),
              R"({"error":"1 change couldn't be written to disk: No space","ok":false})");
    // Quitting by way of `command` must meet the same refusal, and must not be recorded as an
    // ordinary run.
    EXPECT_EQ(reply(host, "command", R"({"command":"app.quit"})"),
              R"({"error":"1 change couldn't be written to disk: No space","ok":false})");
    EXPECT_EQ(host.quits, 0);
    EXPECT_TRUE(host.runs.empty());
}

}  // namespace
}  // namespace vm::ui::shell
