// A self-test's outcome in the install record and in the test command's reply, for a pass and a failure.
#include <gtest/gtest.h>

#include <json/value.hpp>
#include <models/self_test.hpp>
#include <string>

namespace vm::models {
namespace {

// The results are compared as text, so the order of the keys counts as well as their values.
TEST(SelfTest, TheOutcomeReplacesTheRecordsEarlierOneAndFormsTheReply) {
    // The earlier selfTest holds "old", which neither expected record has: the outcome replaces it
    // whole instead of merging, while "licence" stays.
    const json::Value record = *json::parse(R"({"licence":"MIT","selfTest":{"ok":true,"old":1}})");
    const json::Value report = *json::parse(R"({"checks":[["gives 8 numbers",true]],"ok":true})");
    struct Case {
        const char* name;
        SelfTestOutcome outcome;
        const char* record;
        const char* reply;
    };
    // A failure takes two forms: the record gets an object with the error and ok false, while the
    // reply carries the bare message as its result and puts ok beside it.
    const Case cases[] = {
        {"passed", report, R"({"licence":"MIT","selfTest":{"checks":[["gives 8 numbers",true]],"ok":true}})",
         R"({"id":"net","ok":true,"result":{"checks":[["gives 8 numbers",true]],"ok":true}})"},
        {"failed", base::unexpected(std::string("the model failed its self-test")),
         R"({"licence":"MIT","selfTest":{"error":"the model failed its self-test","ok":false}})",
         R"({"id":"net","ok":false,"result":"the model failed its self-test"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_string(with_self_test(record, c.outcome)), c.record);
        EXPECT_EQ(json::to_string(self_test_reply("net", c.outcome)), c.reply);
    }
}

}  // namespace
}  // namespace vm::models
