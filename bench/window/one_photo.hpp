// The window benchmarks' library: a session with the file readers and one photo, probed from its file
// and selected.
#pragma once

#include <cstdio>
#include <engine/session/session.hpp>
#include <functional>
#include <memory>
#include <preview/fs_hooks.hpp>
#include <string>
#include <utility>

#include "probed_photo.hpp"

namespace vm::bench {

struct OnePhoto {
    std::unique_ptr<engine::Session> session;  // null when the photo could not be added
    catalog::PhotoId id;
};

// `adjust` may change the photo's record before it is added. The reason for a null session is printed
// on standard error.
inline OnePhoto session_with_photo(const std::string& path,
                                   const std::function<void(catalog::Photo&)>& adjust = {}) {
    auto session = std::make_unique<engine::Session>();
    session->with_fs(preview::files::fs_hooks());
    auto info = preview::files::fs_hooks().prober(path);
    if (!info) {
        std::fprintf(stderr, "can't probe %s: %s\n", path.c_str(), info.error().c_str());
        return {};
    }
    catalog::Photo photo = engine::test_files::probed_photo(catalog::PhotoId{}, path, *info, "");
    photo.id = session->new_photo_id();
    if (adjust) adjust(photo);
    const catalog::PhotoId id = photo.id;
    if (!session->commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(photo)}})) {
        std::fprintf(stderr, "can't add %s\n", path.c_str());
        return {};
    }
    session->select(engine::Selection::single(id));
    return {std::move(session), id};
}

}  // namespace vm::bench
