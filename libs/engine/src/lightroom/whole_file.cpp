// Whole-file reads with a size limit checked before the buffer is allocated.
#include "whole_file.hpp"

#include <base/read_capped.hpp>
#include <cerrno>
#include <cstring>

namespace vm::engine::lightroom_catalog {

base::expected<std::vector<std::uint8_t>, WholeFileFailure> read_whole(const std::filesystem::path& path,
                                                                       std::uint64_t limit) {
    using Kind = WholeFileFailure::Kind;
    // strerror is asked only for Open and System; the other kinds carry error number 0 and an
    // empty text.
    auto fail = [](Kind kind, int e) {
        const bool system = kind == Kind::Open || kind == Kind::System;
        return base::unexpected(WholeFileFailure{kind, e, system ? std::strerror(e) : ""});
    };
    auto bytes = base::read_capped_bytes(path, limit);
    if (bytes) return std::move(*bytes);
    const base::ReadFailure& failure = bytes.error();
    switch (failure.kind) {
        case base::ReadFailure::Kind::NotRegular:
            // A folder counts as a system error, not as NotRegular, so callers get EISDIR and its
            // message instead of the answer for a FIFO or device.
            if (failure.folder) return fail(Kind::System, EISDIR);  // as reading it would answer
            return fail(Kind::NotRegular, 0);
        case base::ReadFailure::Kind::Open:
            return fail(Kind::Open, failure.error_number);
        case base::ReadFailure::Kind::TooLarge:
            return fail(Kind::TooLarge, 0);
        case base::ReadFailure::Kind::Grew:
            return fail(Kind::Grew, 0);
        // System leaves the switch for the shared return below, as would a value outside the enum,
        // so each failure ends in some answer.
        case base::ReadFailure::Kind::System:
            break;
    }
    return fail(Kind::System, failure.error_number);
}

}  // namespace vm::engine::lightroom_catalog
