// The log lines of the journal's appends, written into a line buffer: each line is the text
// journal::encode_record gives for the same record.
#pragma once

#include <catalog/journal.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "line_buffer.hpp"

namespace vm::catalog::journal {

// Appends the line, without its newline, to `out`; `scratch` holds the line's head on the way (its
// capacity is kept for the next record).
void append_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op, std::string& scratch);
// Writes the line into `out` (its memory is kept, its bytes replaced) behind a few bytes of room, so
// that the operation's text is written once where it stays; the line begins at the offset returned.
std::size_t write_first_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op);

}  // namespace vm::catalog::journal
