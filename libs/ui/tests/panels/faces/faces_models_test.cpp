/*
 * Checks how setup_of turns a parsed face-model list into a setup state, with one loop that parses
 * the JSON text of each table row and compares the result. The rows fix an order of precedence. A
 * "dir" that is null or absent, or a "runtime" that is false or absent, gives unavailable even
 * when the rest would be ready. After that, a chosen model that is not listed as installed gives
 * needs_model, and only with an installed one does "enabled" decide between ready and off.
 */
#include <gtest/gtest.h>

#include <json/value.hpp>
#include <ui/panels/faces/models.hpp>

namespace vm::ui::panels::faces {
namespace {

struct SetupCase {
    // JSON text, so the row "null" means the JSON null value and not a null pointer.
    const char* list;
    Setup expected;
};

// One row per case of the setup state.
constexpr SetupCase kSetupCases[] = {
    {"null", Setup::unavailable},
    {R"({"dir":null,"runtime":true,"embedder":"m","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::unavailable},
    {R"({"runtime":true,"embedder":"m","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::unavailable},
    {R"({"dir":"/f","runtime":false,"embedder":"m","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::unavailable},
    {R"({"dir":"/f","embedder":"m","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::unavailable},
    {R"({"dir":"/f","runtime":true,"embedder":"m","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::ready},
    {R"({"dir":"/f","runtime":true,"embedder":"m","enabled":false,"models":[{"id":"m","installed":true}]})",
     Setup::off},
    // "enabled" absent or not a bool: an installed chosen model is off, else one is needed.
    {R"({"dir":"/f","runtime":true,"embedder":"m","models":[{"id":"m","installed":true}]})", Setup::off},
    {R"({"dir":"/f","runtime":true,"embedder":"m","enabled":"yes","models":[{"id":"m","installed":true}]})",
     Setup::off},
    {R"({"dir":"/f","runtime":true,"embedder":"m","models":[{"id":"m","installed":false}]})",
     Setup::needs_model},
    {R"({"dir":"/f","runtime":true,"embedder":"m","enabled":true,"models":[{"id":"m","installed":false}]})",
     Setup::needs_model},
    {R"({"dir":"/f","runtime":true,"embedder":null,"enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::needs_model},
    {R"({"dir":"/f","runtime":true,"embedder":"other","enabled":true,"models":[{"id":"m","installed":true}]})",
     Setup::needs_model},
    {R"({"dir":"/f","runtime":true,"embedder":"m","enabled":true,"models":"none"})", Setup::needs_model},
};

TEST(FaceModelSetup, StateOfTheList) {
    for (const SetupCase& c : kSetupCases) {
        const auto list = json::parse(c.list);
        // Stops at a row that does not parse, because the next line dereferences the result. A
        // wrong state only fails its own row and the loop goes on, with the JSON text printed to
        // tell which row it was.
        ASSERT_TRUE(list) << c.list;
        EXPECT_EQ(setup_of(*list), c.expected) << c.list;
    }
}

}  // namespace
}  // namespace vm::ui::panels::faces
