#include <gtest/gtest.h>

#include <engine/session/command_nesting.hpp>

namespace vm::engine {
namespace {

// Between commands nothing can be asked; a command at any depth can keep the sidecars, but only the
// outermost can send its changes to the background; taking either leaves it unasked.
TEST(CommandNesting, WhatACommandAsksHoldsUntilTheOutermostEndTakesIt) {
    CommandNesting n;
    n.keep_sidecars();
    n.write_in_background();
    EXPECT_FALSE(n.sidecars_kept());
    EXPECT_FALSE(n.take_in_background());

    n.enter();
    n.enter();
    EXPECT_EQ(n.depth(), 2u);
    n.write_in_background();
    n.keep_sidecars();
    n.leave();
    EXPECT_TRUE(n.sidecars_kept());
    EXPECT_FALSE(n.take_in_background());

    n.write_in_background();
    n.leave();
    EXPECT_EQ(n.depth(), 0u);
    EXPECT_TRUE(n.take_sidecars_kept());
    EXPECT_FALSE(n.sidecars_kept());
    EXPECT_FALSE(n.take_sidecars_kept());
    EXPECT_TRUE(n.take_in_background());
    EXPECT_FALSE(n.take_in_background());
}

}  // namespace
}  // namespace vm::engine
