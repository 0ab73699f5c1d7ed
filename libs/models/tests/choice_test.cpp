// The model a select command chooses, and the one chosen instead when the model in use is removed.
#include <gtest/gtest.h>

#include <json/value.hpp>
#include <models/choice.hpp>

namespace vm::models {
namespace {

TEST(ModelChoice, SelectParametersChooseAnInstalledModelOrNone) {
    const auto choosable = [](const std::string& id) { return id == "kept"; };
    struct Case {
        const char* params;
        bool chosen;
        std::optional<std::string> id;  // when chosen
        const char* refusal;            // otherwise
    };
    // A missing id and a null one both choose no model, which is a success. An empty string is
    // still an id, so it gets the caller's refusal, while a value of another type gets the message
    // about types, even a list that holds a good id.
    const Case cases[] = {
        {R"({})", true, std::nullopt, ""},
        {R"({"id": null})", true, std::nullopt, ""},
        {R"({"id": "kept"})", true, "kept", ""},
        {R"({"id": "gone"})", false, std::nullopt, "not here"},
        {R"({"id": ""})", false, std::nullopt, "not here"},
        {R"({"id": 7})", false, std::nullopt, "`id` must be a model id or null"},
        {R"({"id": ["kept"]})", false, std::nullopt, "`id` must be a model id or null"},
        {R"({"id": false})", false, std::nullopt, "`id` must be a model id or null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto params = json::parse(c.params);
        ASSERT_TRUE(params);
        const auto got = chosen(*params, choosable, "not here");
        // Success and choice are separate layers: choosing none has a value, and that value is
        // nullopt.
        ASSERT_EQ(got.has_value(), c.chosen);
        if (got) {
            EXPECT_EQ(*got, c.id);
        } else {
            EXPECT_EQ(got.error(), c.refusal);
        }
    }
}

TEST(ModelChoice, TheFirstOtherInstalledModelReplacesARemovedOne) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(replacement(Ids{"a", "b", "c"}, "a"), "b");
    // The first of the remaining ids wins, not the neighbour: taking b out of a, b, c gives a and
    // not c.
    EXPECT_EQ(replacement(Ids{"a", "b", "c"}, "b"), "a");
    EXPECT_EQ(replacement(Ids{"a"}, "a"), std::nullopt);
    EXPECT_EQ(replacement(Ids{}, "a"), std::nullopt);
    EXPECT_EQ(replacement(Ids{"b"}, "a"), "b");  // the removed one already gone from the listing
}

}  // namespace
}  // namespace vm::models
