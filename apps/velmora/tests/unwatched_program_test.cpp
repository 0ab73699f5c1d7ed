// Without a window, the views' pictures wait until a control request looks at the interface: a program
// driven by commands alone (an export) renders no loupe picture, no thumbnail and no neighbour beside its
// work, and the first request that reads the interface has them made as before.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "driven_library.hpp"

namespace vm::app::unwatched_program_test {
namespace {

using testing::at;
using testing::DrivenLibrary;
using testing::Remote;

constexpr std::string_view kRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// Time enough for the views' renders of a 2-megapixel raw, had they started.
constexpr auto kIdle = std::chrono::milliseconds(1500);
constexpr auto kRenderWithin = std::chrono::seconds(30);
constexpr auto kPollGap = std::chrono::milliseconds(50);

json::Value inspect(Remote& r) {
    const auto reply = r.client->call(R"({"method":"ui.inspect","params":{},"id":90})");
    EXPECT_TRUE(reply);
    const json::Value v = reply ? testing::parse_reply(*reply) : json::Value();
    const json::Value* result = v.find("result");
    return result ? *result : json::Value();
}

TEST(UnwatchedProgram, CommandsAloneRenderNoViewAndTheFirstLookHasItRendered) {
    DrivenLibrary lib;
    const auto raw = lib.add_sample(kRaw);
    if (::testing::Test::HasFailure()) return;
    Remote r(lib);
    ASSERT_TRUE(r.client);

    r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","quality":90}})",
                                   (lib.home.path / "out").string()));
    std::this_thread::sleep_for(kIdle);
    const json::Value quiet = r.ok("library.memory");
    EXPECT_EQ(at(quiet, {"interface", "stageCaches"}).number_as_f64(), 0.0) << json::to_string(quiet);
    EXPECT_EQ(at(quiet, {"interface", "textureCopies"}).number_as_f64(), 0.0) << json::to_string(quiet);

    // The first look: the loupe's picture is on its way, then shown, as it was at once before.
    json::Value seen = inspect(r);
    EXPECT_EQ(at(seen, {"loupe", "photo"}).number_as_f64(), 1.0) << json::to_string(seen);
    const auto deadline = std::chrono::steady_clock::now() + kRenderWithin;
    while (at(seen, {"loupe", "pending"}) != json::Value(false) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollGap);
        seen = inspect(r);
    }
    EXPECT_EQ(at(seen, {"loupe", "pending"}), json::Value(false)) << json::to_string(seen);
    EXPECT_EQ(at(seen, {"loupe", "source"}), json::Value("render")) << json::to_string(seen);
    EXPECT_EQ(at(seen, {"loupe", "failure"}), json::Value()) << json::to_string(seen);
    const json::Value looked = r.ok("library.memory");
    EXPECT_GT(at(looked, {"interface", "stageCaches"}).number_as_f64(), 0.0) << json::to_string(looked);
    r.quit();
}

}  // namespace
}  // namespace vm::app::unwatched_program_test
