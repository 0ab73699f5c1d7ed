#pragma once
// A strict reader of ZIP archives held whole in memory: the common single-disk form, stored and
// deflated entries. Folders, hidden files and resource-fork folders are left out.

#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::formats::preset_import {

// Absolute caps on what one archive can make this process hold, whatever its entries declare:
// the bytes of one entry and the bytes of all entries read.
inline constexpr std::uint64_t kZipEntryMaxBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kZipArchiveMaxBytes = std::uint64_t{1} << 30;

// The cap of one entry by its name: the cap its content has wherever it comes from (a plain file of that
// kind is held to the same).
using ZipEntryCap = std::function<std::uint64_t(std::string_view name)>;

struct ZipLimits {
    std::uint64_t entry_max = kZipEntryMaxBytes;
    std::uint64_t archive_max = kZipArchiveMaxBytes;
    // When given, each entry's cap in place of `entry_max`.
    ZipEntryCap entry_cap = {};
};

struct ZipEntry {
    std::string name;  // UTF-8 (invalid sequences replaced), '\' turned into '/'
    std::vector<std::uint8_t> bytes;
};

// Which entries a reader wants, by name; an entry it does not want is passed over unread.
using ZipWanted = std::function<bool(std::string_view name)>;

// The archive's file entries in central-directory order (only those `wanted` names, when given), or
// the first error's text: "not a zip file", "bad zip central directory", "bad zip", "{name}: bad local
// header", "{name}: truncated", "{name}: unsupported compression method {n}", or "{name}: {description}"
// when inflation fails, yields more than twice the declared size plus 1,024 bytes, or goes over a cap of
// `limits`.
base::expected<std::vector<ZipEntry>, std::string> read_zip(std::span<const std::uint8_t> archive,
                                                            const ZipLimits& limits = {},
                                                            const ZipWanted& wanted = {});

}  // namespace vm::formats::preset_import
