// A temporary folder of files and a session whose photos point into it: the fixture of the file
// command tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <catalog/catalog.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm::engine::file_tests {

namespace fs = std::filesystem;

struct Scratch {
    fs::path root;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vm-files-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `bytes` at root/rel (folders made) and answers the path.
    std::string put(const std::string& rel, const std::string& bytes) const {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A photo of a file (or of a demo scene when `path` is empty) added outside the undo history.
inline catalog::PhotoId add_photo(Session& s, const std::string& path, std::uint64_t size = 0,
                                  std::optional<std::string> hash = std::nullopt) {
    const catalog::PhotoId id = s.new_photo_id();
    const catalog::Source source = path.empty() ? catalog::Source::demo(1) : catalog::Source::file(path);
    auto photo = catalog::Photo::make(id, source, fs::path(path).filename().string(), "JPEG", 0, 0,
                                      "2026-01-01T00:00:00");
    photo.file_size = size;
    photo.content_hash = std::move(hash);
    EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}}));
    return id;
}

// The catalog's snapshot without its id counters, which stay advanced after an undo (ids are never
// handed out twice).
inline std::string without_counters(std::string snapshot) {
    for (const char* key : {"\"next_photo\":", "\"next_album\":", "\"next_stack\":"}) {
        const auto at = snapshot.find(key);
        if (at == std::string::npos) continue;
        const auto from = at + std::string_view(key).size();
        const auto to = snapshot.find_first_not_of("0123456789", from);
        snapshot.erase(from, to - from);
    }
    return snapshot;
}

inline std::string path_of(const Session& s, catalog::PhotoId id) {
    auto p = s.catalog().photo(id);
    return p && p->source.path() ? *p->source.path() : std::string();
}

}  // namespace vm::engine::file_tests
