// What the export round-trip tests share: a library in a temporary folder that imports files with
// "library.import", the batch written as "app.export" writes it, PNG files written and read with libpng
// (a reader apart from the program's own), a Lanczos-3 reference downscale and the outside tools.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::test_roundtrip {

namespace fs = std::filesystem;

// An 8-bit RGB picture, row after row.
struct Rgb8 {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t at(std::uint32_t x, std::uint32_t y, int c) const { return bytes[(y * width + x) * 3 + c]; }
};

// Random bytes in every channel: any softening of the picture shows in every pixel.
inline Rgb8 random_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Rgb8 p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint8_t& b : p.bytes) b = static_cast<std::uint8_t>(gen() & 0xFF);
    return p;
}

inline bool write_png(const fs::path& path, const Rgb8& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = p.width;
    image.height = p.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, p.bytes.data(), 0, nullptr) != 0;
}

// A PNG file as libpng reads it: its pixels as RGB (an alpha channel must be 255 everywhere) and whether
// the file itself holds an alpha channel.
struct ReadPng {
    Rgb8 picture;
    bool has_alpha = false;
    bool opaque = true;
};
inline std::optional<ReadPng> read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    ReadPng out;
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) return std::nullopt;
    out.picture = {image.width, image.height,
                   std::vector<std::uint8_t>(std::size_t{image.width} * image.height * 3)};
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
        for (int c = 0; c < 3; ++c) out.picture.bytes[i * 3 + c] = rgba[i * 4 + c];
        if (rgba[i * 4 + 3] != 255) out.opaque = false;
    }
    return out;
}

// The mean absolute difference of two pictures of one size, in levels of 255.
inline double mean_difference(const Rgb8& a, const Rgb8& b) {
    if (a.width != b.width || a.height != b.height) return INFINITY;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) sum += std::abs(int(a.bytes[i]) - int(b.bytes[i]));
    return a.bytes.empty() ? 0.0 : sum / static_cast<double>(a.bytes.size());
}

// The mean absolute difference of horizontally and vertically neighbouring samples: how sharp a picture is.
inline double mean_gradient(const Rgb8& p) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) {
                if (x + 1 < p.width) sum += std::abs(int(p.at(x + 1, y, c)) - int(p.at(x, y, c))), ++n;
                if (y + 1 < p.height) sum += std::abs(int(p.at(x, y + 1, c)) - int(p.at(x, y, c))), ++n;
            }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// sRGB bytes and linear light.
inline double to_linear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double to_srgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The picture downscaled to width × height with a Lanczos-3 filter in linear light, one axis after the
// other: the reference a sharp export is measured against.
inline Rgb8 lanczos(const Rgb8& p, std::uint32_t width, std::uint32_t height) {
    const auto kernel = [](double x) {
        x = std::abs(x);
        if (x < 1e-9) return 1.0;
        if (x >= 3.0) return 0.0;
        const double px = std::numbers::pi * x;
        return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    };
    // One axis: n samples into m, with `stride` between samples of one line.
    const auto pass = [&](const std::vector<double>& in, std::uint32_t n, std::uint32_t m,
                          std::uint32_t lines, bool across, std::uint32_t in_w) {
        const std::uint32_t out_w = across ? m : in_w;
        std::vector<double> out(std::size_t{across ? m : in_w} * (across ? lines : m) * 3);
        const double scale = static_cast<double>(n) / m;
        const double support = 3.0 * std::max(scale, 1.0);
        for (std::uint32_t o = 0; o < m; ++o) {
            const double centre = (o + 0.5) * scale;
            const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
            const int hi = std::min(static_cast<int>(n) - 1, static_cast<int>(std::ceil(centre + support)));
            std::vector<double> w;
            double total = 0.0;
            for (int i = lo; i <= hi; ++i) {
                w.push_back(kernel((i + 0.5 - centre) / std::max(scale, 1.0)));
                total += w.back();
            }
            for (std::uint32_t l = 0; l < lines; ++l)
                for (int c = 0; c < 3; ++c) {
                    double v = 0.0;
                    for (int i = lo; i <= hi; ++i) {
                        const auto ii = static_cast<std::size_t>(i);
                        const std::size_t at = across ? (std::size_t{l} * in_w + ii) : (ii * in_w + l);
                        v += w[i - lo] * in[at * 3 + c];
                    }
                    const std::size_t to =
                        across ? (std::size_t{l} * out_w + o) : (std::size_t{o} * out_w + l);
                    out[to * 3 + c] = v / total;
                }
        }
        return out;
    };
    std::vector<double> lin(p.bytes.size());
    for (std::size_t i = 0; i < lin.size(); ++i) lin[i] = to_linear(p.bytes[i] / 255.0);
    const auto rows = pass(lin, p.width, width, p.height, true, p.width);
    const auto both = pass(rows, p.height, height, width, false, width);
    Rgb8 out{width, height, std::vector<std::uint8_t>(both.size())};
    for (std::size_t i = 0; i < both.size(); ++i)
        out.bytes[i] = static_cast<std::uint8_t>(std::lround(to_srgb(both[i]) * 255.0));
    return out;
}

// A library in a fresh temporary folder, with the program's own import and the direct batch export.
class Library {
  public:
    Library() {
        std::string pattern = (fs::temp_directory_path() / "vm-roundtrip-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
        EXPECT_FALSE(root.empty());
        EXPECT_TRUE(session->open_library(root / "Lib.vmlx"));
        session->with_fs(preview::files::fs_hooks());
    }
    ~Library() {
        session.reset();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The files imported in place, their photo ids in the order given; every file must come in.
    std::vector<catalog::PhotoId> import(const std::vector<fs::path>& files) {
        std::vector<catalog::PhotoId> ids;
        for (const auto& id : import_some(files)) {
            EXPECT_TRUE(id) << "a file not imported";
            ids.push_back(id.value_or(catalog::PhotoId{}));
        }
        return ids;
    }
    // The same for files some of which the import may refuse: none for those.
    std::vector<std::optional<catalog::PhotoId>> import_some(const std::vector<fs::path>& files) {
        json::Value paths = json::Value::array();
        for (const fs::path& f : files) paths.push_back(f.string());
        json::Value params = json::Value::object();
        params.set("paths", std::move(paths));
        auto r = session->execute("library.import", params);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        std::vector<std::optional<catalog::PhotoId>> ids;
        for (const fs::path& f : files) {
            std::optional<catalog::PhotoId> found;
            for (const auto& [id, photo] : session->catalog().photos)
                if (const std::string* path = photo->source.path(); path && fs::path(*path) == f) found = id;
            ids.push_back(found);
        }
        return ids;
    }

    // The photos exported with `options` (app.export's parameters) into `dir`, written as the command
    // writes them; the written paths, or the batch's error.
    base::expected<std::vector<fs::path>, std::string> export_photos(const std::vector<catalog::PhotoId>& ids,
                                                                     const fs::path& dir,
                                                                     std::string_view options) {
        auto parsed = json::parse(options);
        EXPECT_TRUE(parsed) << options;
        json::Value params = parsed ? *parsed : json::Value::object();
        json::Value list = json::Value::array();
        for (const catalog::PhotoId id : ids) list.push_back(id.value);
        params.set("ids", std::move(list));
        params.set("dir", dir.string());
        auto request = exports::ExportRequest::from_params(*session, params, (root / "default").string());
        if (!request) return base::unexpected(request.error());
        auto run = exports::ExportRun::make(*session, std::move(*request), exports::write_file,
                                            exports::ExportRun::Writing::AsTheCommand);
        if (!run) return base::unexpected(run.error());
        auto answer = run->run_on_this_thread(*session);
        if (!answer) return base::unexpected(answer.error());
        std::vector<fs::path> written;
        for (const json::Value& f : answer->find("files")->as_array())
            if (const json::Value* path = f.find("path")) written.push_back(path->as_string());
        return written;
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    fs::path root;
};

// A shell command's exit status and its standard output and error.
inline std::pair<int, std::string> run_tool(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
inline bool have_tool(const std::string& name) {
    return run_tool("command -v " + name).first == 0;
}

// A JPEG file as djpeg decodes it, or none.
inline std::optional<Rgb8> djpeg(const fs::path& path) {
    auto [rc, out] = run_tool("djpeg -ppm '" + path.string() + "' 2>/dev/null");
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (rc != 0 || std::sscanf(out.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255)
        return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    if (out.size() < start + std::size_t{w} * h * 3) return std::nullopt;
    Rgb8 p{
        w, h,
        std::vector<std::uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(start),
                                  out.begin() + static_cast<std::ptrdiff_t>(start + std::size_t{w} * h * 3))};
    return p;
}

}  // namespace vm::engine::test_roundtrip
