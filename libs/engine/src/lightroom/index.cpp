// Loading and writing the import index.
#include <fmt/format.h>

#include <catalog/safe_file.hpp>
#include <cerrno>
#include <cstring>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/index.hpp>
#include <json/schema.hpp>

#include "whole_file.hpp"

namespace vm::engine::lightroom_catalog {

constexpr auto json_schema(std::type_identity<ImportIndex>) {
    return json::record<ImportIndex>("ImportIndex", json::field<&ImportIndex::photos>("photos").required(),
                                     json::field<&ImportIndex::collections>("collections").required());
}

namespace {

constexpr std::string_view kTooLarge = "Lightroom import index exceeds 16 MiB";

}  // namespace

Expected<ImportIndex> load_index(const std::optional<std::filesystem::path>& path) {
    if (!path) return ImportIndex{};
    auto read = read_whole(*path, kMaxIndexBytes);
    if (!read) {
        using Kind = WholeFileFailure::Kind;
        const auto kind = read.error().kind;
        if (kind == Kind::Open && read.error().error_number == ENOENT) return ImportIndex{};
        if (kind == Kind::TooLarge || kind == Kind::Grew)
            return base::unexpected(error(std::string(kTooLarge)));
        if (kind == Kind::NotRegular)
            return base::unexpected(error(fmt::format("{}: not a regular file", path->string())));
        return base::unexpected(error(read.error().system_text));
    }
    const std::string_view text(reinterpret_cast<const char*>(read->data()), read->size());
    auto index = json::from_text<ImportIndex>(text);
    if (!index)
        return base::unexpected(error("invalid Lightroom import index: " + index.error().to_string()));
    return std::move(*index);
}

std::string index_bytes(const ImportIndex& index) {
    return json::to_compact(index);
}

Expected<void> write_index(const std::filesystem::path& path, std::string_view bytes) {
    if (bytes.size() > kMaxIndexBytes) return base::unexpected(error(std::string(kTooLarge)));
    if (auto st = catalog::safe_file::write_atomic(path, bytes); !st)
        return base::unexpected(error(st.error().message));
    return {};
}

}  // namespace vm::engine::lightroom_catalog
