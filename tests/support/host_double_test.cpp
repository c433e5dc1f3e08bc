// The host double's own accounting, on which every model test's verdict of
// "no leak, no bad free" rests.
#include <gtest/gtest.h>

#include <string>

#include "dsp_host.h"
#include "host_double.h"

namespace {

TEST(HostDouble, AccountsRefusesTheNthRequestAndKeepsTheLines) {
    // The double's state is shared by the whole process, so blocks and bytes are compared with
    // these starting values.
    const std::size_t blocks = hostdouble::live_blocks(), bytes = hostdouble::live_bytes();
    // Counted from here, a is request 1, refused is 2 and b is 3.
    hostdouble::refuse_getbytes(2);
    void *a = t_getbytes(10);
    void *refused = t_getbytes(10);
    void *b = t_getbytes(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(refused, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(hostdouble::live_blocks(), blocks + 2);
    // b adds a block but no bytes, so the total grows by 10 only.
    EXPECT_EQ(hostdouble::live_bytes(), bytes + 10);
    t_freebytes(a, 10);
    t_freebytes(b, 0);
    EXPECT_EQ(hostdouble::live_blocks(), blocks);
    EXPECT_TRUE(hostdouble::faults().empty());

    // Emptied first because the check below compares the whole list.
    hostdouble::clear_console();
    post("one");
    post("two %d", 2);
    EXPECT_EQ(hostdouble::console(), (std::vector<std::string>{"one", "two 2"}));
}

TEST(HostDouble, BadFreesAreFaultsAndReleaseNothing) {
    int foreign = 0;
    void *block = t_getbytes(16);
    // Taken after the allocation, so it includes block; the last check therefore expects one less.
    const std::size_t blocks = hostdouble::live_blocks();
    struct Case {
        void *block;
        std::size_t size;
        const char *fault;
    };
    for (const Case &c : {Case{nullptr, 16, "t_freebytes of a null block"},
                          Case{&foreign, 4, "t_freebytes of a block not given"},
                          Case{block, 15, "t_freebytes size 15 for a block of 16"}}) {
        // Clearing on each pass lets the comparison demand exactly one fault with its full text.
        hostdouble::clear_faults();
        t_freebytes(c.block, c.size);
        EXPECT_EQ(hostdouble::faults(), std::vector<std::string>{c.fault});
        EXPECT_EQ(hostdouble::live_blocks(), blocks);
    }
    hostdouble::clear_faults();
    // The right size still releases the block after the refused free with 15.
    t_freebytes(block, 16);
    EXPECT_TRUE(hostdouble::faults().empty());
    EXPECT_EQ(hostdouble::live_blocks(), blocks - 1);
}

}  // namespace
