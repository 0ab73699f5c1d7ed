/*
 * Checks that text() puts the lead-in of its kind before the detail for output, run and load
 * errors, while a plain message stands as given and a cancelled error has a fixed text.
 */
#include <gtest/gtest.h>

#include <denoise_core/run_error.hpp>

namespace {

using vm::denoise_core::run::Error;

TEST(RunError, EachKindShowsItsLeadIn) {
    const struct {
        Error error;
        const char* text;
    } rows[] = {
        {Error::message("a tile could not be packed"), "a tile could not be packed"},
        {Error::output("numbers that are not finite"), "the model gave numbers that are not finite"},
        {Error::run("not a valid network: missing result"),
         "the model could not run: not a valid network: missing result"},
        {Error::load("x"), "the model could not be loaded: x"},
        {Error::cancelled(), "cancelled"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

}  // namespace
