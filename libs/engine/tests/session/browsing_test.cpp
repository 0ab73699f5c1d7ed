#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <engine/session/browsing.hpp>
#include <optional>
#include <string>

namespace vm::engine {
namespace {

using Kind = LibrarySource::Kind;

// The library folder belongs to its source: a blank one is none, a library-folder source whose folder
// holds no photo goes back to the default source, and the view file keeps the folder only with its
// source.
TEST(Browsing, TheLibraryFolderBelongsToItsSource) {
    catalog::Catalog c;
    ASSERT_TRUE(c.apply(catalog::Op{
        catalog::Op::AddPhoto{catalog::Photo::make(catalog::PhotoId{1}, catalog::Source::file("/lib/a/0.jpg"),
                                                   "0.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00")}}));
    struct Row {
        Kind source;
        const char* folder;
        Kind shown;
        std::optional<std::string> kept;   // the library folder after the restore
        std::optional<std::string> saved;  // what the view file keeps of it
    };
    const Row rows[] = {
        {Kind::LibraryFolder, "/lib/a", Kind::LibraryFolder, "/lib/a", "/lib/a"},
        {Kind::LibraryFolder, "/gone", Kind::All, std::nullopt, std::nullopt},
        {Kind::LibraryFolder, "  ", Kind::All, std::nullopt, std::nullopt},
        {Kind::Picks, "/gone", Kind::Picks, "/gone", std::nullopt},
        {Kind::Picks, "  ", Kind::Picks, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        Browsing b;
        b.restore(LibrarySource::of(r.source), std::string(r.folder), catalog::Sort{}, c);
        EXPECT_EQ(b.source().kind, r.shown) << r.folder;
        EXPECT_EQ(b.library_folder(), r.kept) << r.folder;
        EXPECT_EQ(b.saved_library_folder(), r.saved) << r.folder;
    }
}

}  // namespace
}  // namespace vm::engine
