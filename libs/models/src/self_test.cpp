#include <models/self_test.hpp>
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

json::Value self_test_reply(std::string_view id, const SelfTestOutcome& outcome) {
    json::Value out = json::Value::object();
    out.set("id", std::string(id));
    out.set("ok", outcome.has_value());
    out.set("result", outcome ? *outcome : json::Value(outcome.error()));
    return out;
}

}  // namespace vm::models
