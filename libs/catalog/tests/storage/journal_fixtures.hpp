// A fixed stream of real change operations for the journal tests: operation n of the stream, the
// catalog after the first n, and libraries written from them.
#pragma once

#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace vm::catalog::testing {

// Operation `seq` (from 1): the first five add photos 1 to 5, the rest change their ratings.
Op op_for(std::uint64_t seq);
std::vector<Op> ops_for(std::uint64_t first, std::uint64_t last);
// The catalog after operations 1 to n.
Catalog catalog_after(std::uint64_t n);
// Its snapshot body text, for comparisons.
std::string state_after(std::uint64_t n);
// The log line of operation `seq`, line feed included.
std::string line_for(std::uint64_t seq);

CatalogResult<Journal::Opened> open_library(const std::filesystem::path& dir);
// A library holding the snapshot after `snapshot_seq` operations and the given log bytes.
void make_library(const std::filesystem::path& dir, std::uint64_t snapshot_seq, std::string_view log);

}  // namespace vm::catalog::testing
