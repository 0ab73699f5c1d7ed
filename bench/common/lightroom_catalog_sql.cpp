/*
 * Builds the SQL text that creates and fills a synthetic photo catalog of a chosen size, for
 * SQLite to run. The rows are computed inside the database by recursive counters, so the text
 * stays about the same length however many photos are asked for. Values derive from the row number
 * alone, so the same count gives the same catalog.
 */
#include "lightroom_catalog_sql.hpp"

#include <fmt/format.h>

namespace vm::bench {

// Only the text is made here; the caller runs it. The CREATE statements have no IF NOT EXISTS, so
// the database must not hold these tables yet. A counter emits its row 1 before testing the limit,
// so a count of 0 still yields one photo.
std::string lightroom_catalog_sql(std::int64_t photos) {
    // fmt replaces {0} with the photo count and {1} with twice that, and turns doubled braces into
    // single ones; the printf calls and their % signs pass through for SQLite. Ids are tied by
    // arithmetic: photo 250 uses file 250 in folder 1 + 250 % 100 = 51, has rating 250 % 6 = 4 and
    // sits in collection 1. Keywords 1 to 20 have no parent and the others hang under them, 45
    // under 6. Photos are tagged only with 21 to 200, so changing one of these ranges means
    // changing the expressions that point into it.
    return fmt::format(
        "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath, name);"
        "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, pathFromRoot, rootFolder INTEGER);"
        "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, idx_filename);"
        "CREATE TABLE Adobe_imageDevelopSettings (id_local INTEGER PRIMARY KEY, image INTEGER, text);"
        "CREATE TABLE Adobe_AdditionalMetadata (id_local INTEGER PRIMARY KEY, image INTEGER, xmp);"
        "CREATE TABLE AgLibraryKeyword (id_local INTEGER PRIMARY KEY, name, parent INTEGER);"
        "CREATE TABLE AgLibraryKeywordImage (id_local INTEGER PRIMARY KEY, image INTEGER, tag INTEGER);"
        "CREATE TABLE AgLibraryCollection (id_local INTEGER PRIMARY KEY, creationId, name, parent "
        "INTEGER);"
        "CREATE TABLE AgLibraryCollectionImage (id_local INTEGER PRIMARY KEY, collection INTEGER, "
        "image INTEGER,"
        " positionInCollection);"
        "CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, id_global, captureTime, masterImage "
        "INTEGER,"
        " rating, pick, rootFile INTEGER);"
        "INSERT INTO AgLibraryRootFolder VALUES (1, '/Volumes/Photos/', 'Photos');"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100)"
        " INSERT INTO AgLibraryFolder SELECT i, printf('%d/', 2000 + i), 1 FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0})"
        " INSERT INTO AgLibraryFile SELECT i, 1 + i % 100, printf('IMG_%06d.CR2', i) FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0})"
        " INSERT INTO Adobe_images SELECT i, printf('UUID-%d', i), '2021-06-01T10:00:00', NULL, i % 6, "
        "0, i"
        " FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0})"
        " INSERT INTO Adobe_imageDevelopSettings SELECT i, i, printf('s = {{ Exposure2012 = %f, "
        "Contrast2012 = %d, Temperature = -999999, ToneCurvePV2012 = {{ 0, 0, 64, 60, 128, 131, 255, "
        "255 }}, "
        "}}', i / 1000.0, i % 100) FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200)"
        " INSERT INTO AgLibraryKeyword SELECT i, printf('keyword %d', i), CASE WHEN i > 20 THEN i % 20 "
        "+ 1 END"
        " FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {1})"
        " INSERT INTO AgLibraryKeywordImage SELECT i, 1 + i / 2, 21 + i % 180 FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 10)"
        " INSERT INTO AgLibraryCollection SELECT i, 'com.adobe.ag.library.collection', printf('C%d', "
        "i), NULL"
        " FROM s;"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < {0})"
        " INSERT INTO AgLibraryCollectionImage SELECT i, 1 + i % 10, i, printf('%d', i) FROM s;",
        photos, 2 * photos);
}

}  // namespace vm::bench
