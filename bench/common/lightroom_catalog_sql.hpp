#pragma once
// The SQL of a generated Lightroom-like catalog for benchmarks: the tables the import reads, `photos`
// images in 100 folders with develop settings, 200 keywords (two per photo), 10 collections.

#include <cstdint>
#include <string>

namespace vm::bench {

std::string lightroom_catalog_sql(std::int64_t photos);

}  // namespace vm::bench
