// The loader of this build.

#include <engine/segment/model.hpp>

namespace vm::engine::segment {

Loader builtin_loader() {
    return [](const std::filesystem::path&) -> base::expected<std::unique_ptr<Model>, std::string> {
        return base::unexpected(std::string("SAM 3 model: this build has no segmentation runtime"));
    };
}

}  // namespace vm::engine::segment
