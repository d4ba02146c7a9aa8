// Cases for the check of run_case.sh (premature_exit_test.sh); not a test of
// the suite by itself: it is built, never registered.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Ends, Passes) { SUCCEED(); }
TEST(Ends, IsSkipped) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Ends, Fails) { ADD_FAILURE() << "failed on purpose"; }
// A test that ends the binary in its middle, saying nothing.
TEST(Ends, ExitsInTheMiddle) { std::exit(0); }
TEST(Ends, QuitsInTheMiddle) { std::_Exit(0); }
