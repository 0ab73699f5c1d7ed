// A session over a scratch folder with real sample photos, for the preview-build and smart-preview tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/op.hpp>
#include <chrono>
#include <condition_variable>
#include <engine/session/session.hpp>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <preview/fs_hooks.hpp>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "../files/file_fixture.hpp"
#include "probed_photo.hpp"

namespace vm::engine::preview_tests {

namespace fs = std::filesystem;

inline const fs::path kJpeg = "jpeg/IMG_5910.jpg";
inline const fs::path kJpeg2 = "jpeg/immich_rating.jpg";
inline const fs::path kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

inline fs::path samples() {
    return VM_SAMPLES_DIR;
}

inline json::Value members(std::initializer_list<std::pair<const char*, json::Value>> list) {
    json::Value v = json::Value::object();
    for (const auto& [k, m] : list) v.set(k, m);
    return v;
}

inline std::string failure(const CommandResult& r) {
    return r ? std::string("(succeeded)") : r.error().to_string();
}

inline json::Value id_list(std::initializer_list<catalog::PhotoId> ids) {
    json::Array list;
    for (catalog::PhotoId id : ids) list.emplace_back(id.value);
    return json::Value(std::move(list));
}

// Reads of one photo file that wait until the test lets them go, so that a build is certainly running
// meanwhile: `holding` wraps the real hooks, and a read of `path` waits in them.
struct HeldReads {
    std::string path;
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool released = false;

    void wait_if_held(std::string_view p) {
        if (p != path) return;
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    // Whether a read of the file began within 30 seconds.
    bool began() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reading; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

inline preview::files::FsHooks holding(preview::files::FsHooks real, const std::shared_ptr<HeldReads>& held) {
    preview::files::FsHooks out = real;
    out.loader = [real, held](std::string_view path, std::uint64_t max) {
        held->wait_if_held(path);
        return real.loader(path, max);
    };
    out.pair_loader = [real, held](std::string_view path, std::uint64_t max,
                                   const preview::DenoiseSpec& denoise) {
        held->wait_if_held(path);
        return real.pair_loader(path, max, denoise);
    };
    out.sizes_loader = [real, held](std::string_view path, std::span<const std::uint64_t> maxes) {
        held->wait_if_held(path);
        return real.sizes_loader(path, maxes);
    };
    out.prober = [real, held](std::string_view path) {
        held->wait_if_held(path);
        return real.prober(path);
    };
    out.preview_loader = [real, held](std::string_view path, std::uint64_t edge) {
        held->wait_if_held(path);
        return real.preview_loader(path, edge);
    };
    return out;
}

struct PreviewFixture : ::testing::Test {
    file_tests::Scratch dir;
    std::unique_ptr<Session> s = std::make_unique<Session>();

    void SetUp() override { s->with_fs(preview::files::fs_hooks()); }

    void open() { ASSERT_TRUE(s->open_library(dir.root / "Lib.vmlx")); }

    // A copy of a sample in the scratch folder, added as its import adds it.
    catalog::PhotoId add_copy(const fs::path& sample, const std::string& name) {
        const fs::path copy = dir.root / "photos" / name;
        fs::create_directories(copy.parent_path());
        fs::copy_file(samples() / sample, copy, fs::copy_options::overwrite_existing);
        return add_file(copy);
    }

    catalog::PhotoId add_file(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        if (!info) return {};
        return add(test_files::probed_photo(s->new_photo_id(), file.string(), *info, "2026-01-01T00:00:00"));
    }

    // A record of the given stored size with no file behind it.
    catalog::PhotoId add_sized(std::uint32_t width, std::uint32_t height) {
        const catalog::PhotoId id = s->new_photo_id();
        return add(catalog::Photo::make(id, catalog::Source::file("/nowhere/a.jpg"), "a.jpg", "JPEG", width,
                                        height, "2026-01-01T00:00:00"));
    }

    catalog::PhotoId add(catalog::Photo p) {
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }

    // The progress record once its build has finished (null when there is none or it never finishes).
    json::Value finished_progress(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto r = s->execute("library.previewProgress", json::Value());
            if (!r || r->is_null()) return json::Value();
            if (!r->find("running")->as_bool()) return *r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return json::Value();
    }
};

}  // namespace vm::engine::preview_tests
