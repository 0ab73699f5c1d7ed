#pragma once
// Where a photo's denoised picture lies and the product key it must carry, with an optional readiness
// check that makes the picture on demand (exports).
#include <base/expected.hpp>
#include <functional>
#include <memory>
#include <string>

namespace vm::preview {

// A readiness check of a denoised picture: yes, no, or an error text.
using DenoiseCheck = std::function<base::expected<bool, std::string>()>;

struct DenoiseSpec {
    std::string path;  // the denoised picture's file
    std::string key;   // product key of the settings and model that made it
    std::shared_ptr<const DenoiseCheck> check;
};

}  // namespace vm::preview
