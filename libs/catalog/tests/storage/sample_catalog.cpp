/*
 * Builds photo records and catalogs whose fields are computed from the identifiers alone, so the
 * same count gives equal content on every run. Each photo is made from its id; the catalog then
 * adds albums, a stack and names, with the albums and the stack referring to photos by id.
 */
#include "sample_catalog.hpp"

#include <fmt/format.h>

namespace vm::catalog::testing {

Photo sample_photo(std::uint64_t id) {
    Photo p = Photo::make(PhotoId{id}, Source::file(fmt::format("/Photos/2024/IMG_{:04}.CR3", id)),
                          fmt::format("IMG_{:04}.CR3", id), "CR3", 6000, 4000, "2024-05-17T09:05:03");
    p.rating = static_cast<std::uint8_t>(id % 6);
    if (id % 4 == 1) p.label = ColorLabel::Green;
    // The day runs from 1 to 28, valid in any month: id 60 gives day 5 at 10:00.
    p.captured = fmt::format("2024-05-{:02}T10:{:02}:00", 1 + id % 28, id % 60);
    p.meta.keywords = {"Travel|France", fmt::format("Roll {}", id % 7)};
    p.meta.camera = "Canon EOS R5";
    p.file_size = 25'000'000 + id;
    if (id % 3 == 0) {
        DevelopSettings s;
        // Ids divisible by 3 leave 0, 3 or 6 here, so the exposure is 0, 0.75 or 1.5; id 6 gives
        // 1.5 and id 9 gives 0.
        s.light.exposure = 0.25 * static_cast<double>(id % 9);
        p.develop = make_settings(s);
        p.edited = "2024-06-01T12:00:00";
        p.history.push_back(HistoryStep{"Exposure", p.develop});
    }
    return p;
}

Catalog sample_catalog(std::size_t photos) {
    Catalog cat;
    for (std::size_t i = 1; i <= photos; ++i) {
        cat.photos.emplace(PhotoId{i}, std::make_shared<Photo>(sample_photo(i)));
    }
    cat.next_photo = photos + 1;
    Album folder;
    folder.id = AlbumId{1};
    folder.name = "Trips";
    folder.folder = true;
    Album album;
    album.id = AlbumId{2};
    album.name = "Best of";
    album.parent = AlbumId{1};
    for (std::size_t i = 1; i <= photos; i += 5) album.photos.push_back(PhotoId{i});
    cat.albums.emplace(folder.id, folder);
    cat.albums.emplace(album.id, album);
    cat.next_album = 3;
    // The stack holds photos 2 and 3, so smaller catalogs go without it.
    if (photos >= 3) {
        Stack st;
        st.id = StackId{1};
        st.photos = {PhotoId{2}, PhotoId{3}};
        cat.stacks.emplace(st.id, st);
        cat.next_stack = 2;
    }
    cat.label_names.emplace(ColorLabel::Green, "Keepers");
    cat.browsed.emplace("/Photos/2024", "2024-06-02T08:00:00");
    return cat;
}

}  // namespace vm::catalog::testing
