/*
 * Passes the path to fetch::sha256_file and returns its result unchanged.
 */
#include <faces/hash.hpp>
#include <fetch/sha256.hpp>

namespace vm::faces::hash {

vm::expected<std::string, std::string> sha256_file(const std::string& path) {
    return fetch::sha256_file(path);
}

}  // namespace vm::faces::hash
