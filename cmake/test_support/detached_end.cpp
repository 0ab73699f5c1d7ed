// Every test executable ends as the program does: once its last case has run, it waits for the detached
// threads its cases left running, before the libraries' statics are torn down under them. A thread still
// running then fails the executable, by name.
#include <gtest/gtest.h>

#include <base/spawn.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace vm::test_support {
namespace {

class DetachedEnd : public ::testing::Environment {
  public:
    void TearDown() override {
        const std::vector<std::string> running = base::wait_for_detached(base::kDetachedWorkGrace);
        std::string names;
        for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
        EXPECT_TRUE(running.empty()) << running.size()
                                     << " detached thread(s) still running after the last case: " << names;
    }
};

[[maybe_unused]] const ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new DetachedEnd);

}  // namespace
}  // namespace vm::test_support
