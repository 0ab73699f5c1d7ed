#include "gpu/backend.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gpu/log.hpp"

namespace vm::gpu::backend {
namespace {

using Kind = BackendChoice::Kind;
constexpr BackendSet kVulkan{BackendSet::Vulkan};
constexpr BackendSet kMetal{BackendSet::Metal};

// Collects the warnings of the backend choice that reach the program's log sink while it lives.
struct Warnings {
    std::vector<std::string> lines;
    Warnings() {
        base::log::set_sink({{}, [this](base::log::Level level, std::string_view target, std::string_view m) {
                                 if (level == base::log::Level::Warn && target == kTargetBackend)
                                     lines.emplace_back(m);
                             }});
    }
    ~Warnings() { base::log::set_sink({}); }
};

TEST(ParseBackends, Values) {
    struct Row {
        std::string text;
        std::optional<BackendChoice> want;
    };
    const Row rows[] = {
        {"auto", BackendChoice::automatic()},
        {" Default ", BackendChoice::automatic()},
        {"OFF", BackendChoice::off()},
        {"  off\t", BackendChoice::off()},
        {"0", BackendChoice::off()},
        {"No", BackendChoice::off()},
        {"cpu", BackendChoice::off()},
        {"NONE", BackendChoice::off()},
        {"false", BackendChoice::off()},
        {"vulkan", BackendChoice::only(kVulkan)},
        {"Metal", BackendChoice::only(kMetal)},
        {"vulkan, gl", BackendChoice::only({BackendSet::Vulkan | BackendSet::Gl})},
        {"dx12,bogus", BackendChoice::only({BackendSet::Dx12})},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"bogus", std::nullopt},
        {"offf", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_backends(row.text), row.want) << '"' << row.text << '"';
}

TEST(Choose, MineWinsAndTheirsFillsIn) {
    struct Row {
        std::optional<std::string> mine, theirs;
        BackendChoice want;
        std::vector<std::string> warnings;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, BackendChoice::automatic(), {}},
        {" OFF ", std::nullopt, BackendChoice::off(), {}},
        {"vulkan", "metal", BackendChoice::only(kVulkan), {}},
        {"off", "vulkan", BackendChoice::off(), {}},
        {std::nullopt, "metal", BackendChoice::only(kMetal), {}},
        {std::nullopt, "auto", BackendChoice::automatic(), {}},
        {"",
         std::nullopt,
         BackendChoice::automatic(),
         {"gpu: VELMORA_GPU_BACKEND= names no known backend; ignored"}},
        {"",
         "metal",
         BackendChoice::only(kMetal),
         {"gpu: VELMORA_GPU_BACKEND= names no known backend; ignored"}},
        {std::nullopt,
         "junk",
         BackendChoice::automatic(),
         {"gpu: WGPU_BACKEND=junk names no known backend; ignored"}},
        {std::nullopt,
         "off",
         BackendChoice::automatic(),
         {"gpu: WGPU_BACKEND=off is ignored; set VELMORA_GPU_BACKEND=off to render on the CPU"}},
    };
    for (const auto& row : rows) {
        Warnings w;
        auto got = choose(row.mine ? std::optional<std::string_view>(*row.mine) : std::nullopt,
                          row.theirs ? std::optional<std::string_view>(*row.theirs) : std::nullopt);
        EXPECT_EQ(got, row.want) << row.mine.value_or("(unset)") << " / " << row.theirs.value_or("(unset)");
        EXPECT_EQ(w.lines, row.warnings);
    }
}

TEST(ComputeBackends, BuildHasVulkanOnly) {
    EXPECT_EQ(compute_backends_for(BackendChoice::off()), std::nullopt);
    EXPECT_EQ(window_backends_for(BackendChoice::off()), kVulkan);
    EXPECT_EQ(compute_backends_for(BackendChoice::automatic()), kVulkan);
    EXPECT_EQ(compute_backends_for(BackendChoice::only({BackendSet::Vulkan | BackendSet::Gl})), kVulkan);
    {
        Warnings w;
        EXPECT_EQ(compute_backends_for(BackendChoice::only(kMetal)), kVulkan);
        EXPECT_EQ(window_backends_for(BackendChoice::only(kMetal)), kVulkan);
        ASSERT_EQ(w.lines.size(), 2u);
        EXPECT_EQ(w.lines[0], "gpu: backend METAL is not in this build (VULKAN); using VULKAN");
    }
}

class Marker : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("vm-gpu-marker-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
    }
    void TearDown() override {
        set_init_marker(std::nullopt);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(Marker, WrittenDuringTheStepAndRemovedAfter) {
    auto path = dir / "settings" / "gpu-init.marker";
    set_init_marker(path);
    std::optional<std::string> seen;
    int result = with_init_marker(kVulkan, [&] {
        seen = read_init_marker(path);
        return 7;
    });
    EXPECT_EQ(result, 7);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->starts_with("GPU device creation started (backends VULKAN, unix time ")) << *seen;
    EXPECT_TRUE(seen->ends_with(")"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Marker, NoPathWritesNothing) {
    set_init_marker(std::nullopt);
    bool ran = with_init_marker(kVulkan, [&] { return std::filesystem::exists(dir); });
    EXPECT_FALSE(ran);
}

TEST_F(Marker, LeftoverIsTakenOnceAndReadLeavesIt) {
    std::filesystem::create_directories(dir);
    auto path = dir / "gpu-init.marker";
    std::ofstream(path) << init_marker_text(kVulkan, 1700000000);
    EXPECT_EQ(read_init_marker(path), "GPU device creation started (backends VULKAN, unix time 1700000000)");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(take_init_marker(path), "GPU device creation started (backends VULKAN, unix time 1700000000)");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(take_init_marker(path), std::nullopt);
}

TEST_F(Marker, NotUtf8CountsAsAbsentAndStays) {
    std::filesystem::create_directories(dir);
    auto path = dir / "gpu-init.marker";
    std::ofstream(path, std::ios::binary) << "\xff\xfe marker";
    EXPECT_EQ(take_init_marker(path), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(MarkerText, ClockBefore1970GivesZero) {
    EXPECT_EQ(init_marker_text(kVulkan, -5), "GPU device creation started (backends VULKAN, unix time 0)\n");
}

}  // namespace
}  // namespace vm::gpu::backend
