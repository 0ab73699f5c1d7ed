#pragma once
// What a model's self-test leaves behind, the same for every kind: its outcome in the install record,
// and the reply of the kind's test command.

#include <base/expected.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <models/kind.hpp>
#include <string>
#include <string_view>

namespace vm::models {

// The self-test's report, or why the model cannot be used.
using SelfTestOutcome = base::expected<json::Value, std::string>;

// `record` with the outcome as its "selfTest": the report, or {"error", "ok": false}.
json::Value with_self_test(json::Value record, const SelfTestOutcome& outcome);

// Keeps the outcome in the install record of the model folder `folder` of `kind` when the model has a
// record (an object); without one nothing is written. The error is `write_file`'s.
base::expected<void, std::string> keep_self_test(const Kind& kind, const std::filesystem::path& folder,
                                                 const json::Value& record, const SelfTestOutcome& outcome);

// {"id", "ok", "result"}: the report, or the reason as text.
json::Value self_test_reply(std::string_view id, const SelfTestOutcome& outcome);

}  // namespace vm::models
