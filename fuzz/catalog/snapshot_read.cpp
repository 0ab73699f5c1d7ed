// A snapshot file from outside: the quick reading (photo map cut by a structural scan, records read
// on the pool, the rest checked by the lexer) answers exactly as the plain reading does: the same
// header or header error, then the same catalog or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::catalog::snapshot;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Reader quick(text, Parallel::Yes);
    Reader plain(text, Parallel::No);
    auto qh = quick.header();
    auto ph = plain.header();
    if (qh != ph) std::abort();
    if (!qh) return 0;
    auto qf = quick.file();
    auto pf = plain.file();
    if (bool(qf) != bool(pf)) std::abort();
    if (!qf) {
        if (!(qf.error() == pf.error())) std::abort();
        return 0;
    }
    if (qf->seq != pf->seq || qf->catalog.to_snapshot() != pf->catalog.to_snapshot()) std::abort();
    return 0;
}
