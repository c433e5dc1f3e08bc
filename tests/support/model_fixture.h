// Fixture for tests of the DSP libraries on the host double: each test starts
// with an empty console and fault list, and must end with no fault recorded
// and the blocks back where they were.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "host_double.h"

namespace hostdouble {

class CleanDouble : public testing::Test {
protected:
    void SetUp() override {
        clear_console();
        clear_faults();
        blocks_ = live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(live_blocks(), blocks_);  // no leak
        EXPECT_TRUE(faults().empty()) << faults().front();
    }

    std::size_t blocks_ = 0;
};

}  // namespace hostdouble
