// Built with VM_BASE_OWN_EXPECTED so the stand-in used by clang builds is checked with g++ too.
#include <gtest/gtest.h>

#include <base/expected.hpp>
#include <memory>
#include <string>

namespace {

enum class Err { bad, worse };

// A negative number gives `Err::bad`, and any other gives that many letters, so parse(2) holds
// "aa" and parse(0) would hold an empty string, which is still a value.
vm::expected<std::string, Err> parse(int x) {
    if (x < 0) return vm::unexpected(Err::bad);
    return std::string(static_cast<std::size_t>(x), 'a');
}

TEST(Expected, ValueAndErrorRoads) {
    auto ok = parse(2);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(static_cast<bool>(ok));
    EXPECT_EQ(*ok, "aa");
    EXPECT_EQ(ok->size(), 2u);
    EXPECT_EQ(ok.value_or("z"), "aa");
    EXPECT_EQ(ok, std::string("aa"));

    auto bad = parse(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Err::bad);
    EXPECT_EQ(bad.value_or("z"), "z");
    EXPECT_EQ(bad, vm::unexpected(Err::bad));
    EXPECT_NE(bad, vm::unexpected(Err::worse));
    EXPECT_NE(ok, bad);
    // value() is the checked access and throws when an error is held; the cast to void drops the
    // result on purpose.
    EXPECT_ANY_THROW((void)bad.value());
}

TEST(Expected, MoveOnlyPayloadsAndVoid) {
    vm::expected<std::unique_ptr<int>, std::string> p = std::make_unique<int>(4);
    auto moved = std::move(p);
    EXPECT_EQ(**moved, 4);
    // value() has to be called on an rvalue here: it moves the pointer out, where an lvalue call
    // would need a copy that unique_ptr does not have.
    std::unique_ptr<int> taken = std::move(moved).value();
    EXPECT_EQ(*taken, 4);

    vm::expected<void, std::unique_ptr<int>> v;
    EXPECT_TRUE(v.has_value());
    vm::expected<void, std::unique_ptr<int>> e = vm::unexpected(std::make_unique<int>(9));
    ASSERT_FALSE(e);
    EXPECT_EQ(*e.error(), 9);
    EXPECT_ANY_THROW(e.value());
    // emplace() drops the held error, pointer included, and switches the object to success.
    e.emplace();
    EXPECT_TRUE(e);

    // Same type on both sides stays unambiguous.
    vm::expected<std::string, std::string> same = vm::unexpected(std::string("why"));
    EXPECT_FALSE(same);
    EXPECT_EQ(same.error(), "why");
    // A plain string lands on the value side even while an error is held; only the unexpected
    // wrapper reaches the error side.
    same = std::string("fine");
    EXPECT_EQ(*same, "fine");
}

}  // namespace
