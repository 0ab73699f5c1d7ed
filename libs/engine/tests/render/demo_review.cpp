// Writes the demo photos and real sample files, rendered by the session's render path at one size, as
// PNG files for looking at them side by side:
//   demo_review <folder> <long edge> [sample file ...]
// Demo photos are demo01.png … demo24.png (with their demo develop settings), samples sample1.png ….

#include <codecs/encode.hpp>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <string>

namespace {

using namespace vm;

// Encodes to memory before opening the file, so a failed encode returns false without creating or
// truncating anything at the path.
bool write_png(const std::filesystem::path& path, const raster::Image<raster::Rgba8>& image) {
    const auto png = codecs::encode_png(codecs::EncodeImage::rgba8(image), {});
    if (!png) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: demo_review <folder> <long edge> [sample file ...]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::uint64_t edge = std::stoull(argv[2]);
    auto s = engine::Session::with_demo();
    s->with_fs(preview::files::fs_hooks());
    // Pairs each photo id with its output name, demo photos first and samples after them.
    // Rendering waits until the list is complete.
    std::vector<std::pair<catalog::PhotoId, std::string>> shots;
    for (const auto& [id, p] : s->catalog().photos) {
        char name[32];
        // Every photo is still a demo photo here, since samples join the catalog further down;
        // std::get would throw on a file source. Scene 7 becomes demo07.png.
        std::snprintf(name, sizeof name, "demo%02u.png",
                      std::get<catalog::Source::Demo>(p->source.value).scene);
        shots.emplace_back(id, name);
    }
    // Sample files start at argv[3], so i - 2 numbers them from 1: argv[3] gives sample1.png.
    for (int i = 3; i < argc; ++i) {
        const auto info = preview::files::fs_hooks().prober(argv[i]);
        if (!info) {
            std::fprintf(stderr, "%s: %s\n", argv[i], info.error().c_str());
            return 1;
        }
        catalog::Photo p =
            catalog::Photo::make(s->new_photo_id(), catalog::Source::file(argv[i]), "x", info->format,
                                 info->width, info->height, "2026-01-01T00:00:00");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.file_size = info->file_size;
        p.content_hash = info->content_hash;
        // The id is copied out because the record is moved into the operation on the next line.
        const catalog::PhotoId id = p.id;
        if (!s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return 1;
        shots.emplace_back(id, "sample" + std::to_string(i - 2) + ".png");
    }
    for (const auto& [id, name] : shots) {
        // The box is square, so one edge value bounds landscape and portrait pictures alike.
        auto rendered = s->render_now(id, edge, edge);
        if (!rendered || !write_png(folder / name, rendered->image)) {
            // A rendered value that is present here means write_png returned false. The first
            // failure ends the run, and PNGs written before it stay in the folder.
            std::fprintf(stderr, "%s: %s\n", name.c_str(),
                         rendered ? "cannot write" : rendered.error().c_str());
            return 1;
        }
    }
    return 0;
}
