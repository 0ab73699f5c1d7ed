/*
 * Turns a self-test's outcome into JSON, both for the install record and for a command's reply. A
 * failed test is a result to be stored or sent, not a failure of these functions.
 */
#include <models/self_test.hpp>
#include <models/write_file.hpp>
#include <utility>

namespace vm::models {

json::Value with_self_test(json::Value record, const SelfTestOutcome& outcome) {
    if (outcome) {
        record.set("selfTest", *outcome);
    } else {
        json::Value failed = json::Value::object();
        failed.set("error", outcome.error());
        failed.set("ok", false);
        record.set("selfTest", std::move(failed));
    }
    return record;
}

base::expected<void, std::string> keep_self_test(const Kind& kind, const std::filesystem::path& folder,
                                                 const json::Value& record, const SelfTestOutcome& outcome) {
    // Without a record object there is nowhere to keep the outcome, and that counts as success: no
    // file is written.
    if (!record.is_object()) return {};
    return write_file(folder / kind.record_file, json::to_pretty_string(with_self_test(record, outcome)));
}

json::Value self_test_reply(std::string_view id, const SelfTestOutcome& outcome) {
    json::Value out = json::Value::object();
    out.set("id", std::string(id));
    out.set("ok", outcome.has_value());
    // Holds the report after a pass and the bare error text after a failure, so `ok` tells which
    // to expect.
    out.set("result", outcome ? *outcome : json::Value(outcome.error()));
    return out;
}

}  // namespace vm::models
