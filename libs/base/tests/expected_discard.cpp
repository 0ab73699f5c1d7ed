// Compiled by the base_expected_discard tests, never linked: with DISCARD defined it drops a
// result, which must warn; without, it drops one through (void), which must not.
#include <base/expected.hpp>

namespace {

vm::expected<int, int> parse(int x) {
    if (x < 0) return vm::unexpected(x);
    return x;
}

vm::expected<void, int> check(int x) {
    if (x < 0) return vm::unexpected(x);
    return {};
}

}  // namespace

int main() {
#ifdef DISCARD
    parse(1);
    check(1);
#else
    (void)parse(1);
    (void)check(1);
#endif
    return 0;
}
