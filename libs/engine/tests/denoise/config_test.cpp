/*
 * Checks how the model and settings folders are worked out from environment variables, and which
 * model folders lose their GPU set-up marker. The folder test nests Env objects, so leaving a
 * scope brings back the outer value, and it depends on that order. The marker test works on a
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <engine/denoise/config.hpp>
#include <string>

#include "model_folder.hpp"

namespace {

using namespace vm::engine::config;
using denoise_test::add_model;
using denoise_test::Folder;
using denoise_test::write_file;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
struct Env {
    std::string name;
    std::optional<std::string> old;
    // A null value unsets the variable, whereas "" sets it to empty. The earlier value is kept
    // first, and the destructor tells unset from empty by whether `old` holds anything.
    Env(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Env() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(DenoiseConfig, FoldersFromTheEnvironment) {
    Env home("HOME", "/home/tester");
    Env data("XDG_DATA_HOME", nullptr);
    {
        // An empty variable counts as not set, so the folder under HOME is used.
        Env models("VELMORA_DENOISE_MODELS", "");
        EXPECT_EQ(default_denoise_models_dir(),
                  fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav/denoise-models"));
    }
    {
        Env models("VELMORA_DENOISE_MODELS", "relative/models");
        EXPECT_EQ(default_denoise_models_dir(), fs::path("relative/models"));
    }
    Env faces("VELMORA_FACE_MODELS", nullptr);
    EXPECT_EQ(default_face_models_dir(),
              fs::path("/home/tester/.local/share/Orvane Kestrane Ruzidav/models"));
    {
        Env xdg("XDG_DATA_HOME", "/data");
        EXPECT_EQ(config_dir(), fs::path("/data/Orvane Kestrane Ruzidav"));
    }
    // With neither a home nor a data folder to build on, there is no default at all.
    Env no_home("HOME", nullptr);
    Env none("VELMORA_DENOISE_MODELS", nullptr);
    EXPECT_EQ(default_denoise_models_dir(), std::nullopt);
}

TEST(DenoiseConfig, ForgetGpuSetUpsOnlyInListedModels) {
    Folder dir;
    add_model(dir.path, "m", "m");
    // Its two names differ, unlike those of "m", so it is not a listed model and keeps its marker.
    add_model(dir.path, "bad", "other");
    write_file(dir.path / "m" / "gpu-setup.marker", "x");
    write_file(dir.path / "bad" / "gpu-setup.marker", "x");
    forget_gpu_set_ups(dir.path);
    EXPECT_FALSE(fs::exists(dir.path / "m" / "gpu-setup.marker"));
    EXPECT_TRUE(fs::exists(dir.path / "bad" / "gpu-setup.marker"));
    forget_gpu_set_ups(dir.path);  // a missing marker is no error
}

}  // namespace
