// The log lines of the journal's appends written into a line buffer: the same bytes as
// journal::append_record and journal::write_first_record write into a std::string.
#pragma once

#include <catalog/journal.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "line_buffer.hpp"

namespace vm::catalog::journal {

void append_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op, std::string& scratch);
std::size_t write_first_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op);

}  // namespace vm::catalog::journal
