// The test binaries' definition of the downloader's seams: with it linked in, the trust anchors and
// the resolver can be replaced (see fetch_support.hpp).
#include "test_seams.hpp"

extern "C" vm::fetch::detail::TestSeams* vm_fetch_test_seams() {
    static vm::fetch::detail::TestSeams seams;
    return &seams;
}
