// Writes every demo scene, rendered with default develop settings at a long edge, as PNG files for
// review: scene_png <folder> [long edge, default 800].

#include <codecs/encode.hpp>
#include <cstdio>
#include <develop/settings.hpp>
#include <fstream>
#include <pipeline/render.hpp>
#include <scenes/scene.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scene_png <folder> [long edge]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::size_t edge = argc > 2 ? std::stoul(argv[2]) : 800;
    for (const auto& scene : vm::scenes::demo_library()) {
        const auto painted = scene.render_fit(edge);
        vm::pipeline::RenderOptions options;
        options.max_width = painted.width;
        options.max_height = painted.height;
        const auto rendered = vm::pipeline::render(painted, {}, vm::develop::DevelopSettings{}, options);
        const auto png = vm::codecs::encode_png(vm::codecs::EncodeImage::rgba8(rendered.image), {});
        if (!png) {
            std::fprintf(stderr, "scene %u: %s\n", scene.id, png.error().detail.c_str());
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "/scene%02u.png", scene.id);
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
    return 0;
}
