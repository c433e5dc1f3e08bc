// The stand-in host's own guarantees: block accounting, refusals, console
// lines, and the faults it reports when a plug-in frees wrongly or leaks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime.h"

namespace {

using standin::Plugin;
using standin::runtime;

// Looks for `part` anywhere in a recorded fault, so a test can name the telling words without
// fixing the whole message.
bool has_fault(const std::string &part) {
    for (const std::string &f : runtime().faults())
        if (f.find(part) != std::string::npos) return true;
    return false;
}

class Runtime : public testing::Test {
protected:
    void SetUp() override {
        runtime().clear_faults();
        runtime().set_echo(false);
        // Later counts are compared with this baseline, not with zero, so blocks already live
        // before the test do not matter.
        base_blocks_ = runtime().live_blocks();
    }
    void TearDown() override { runtime().set_echo(true); }
    std::size_t base_blocks_ = 0;
};

// A run that posts without end (a bang a vector for hours) keeps only the
// latest lines, in order.
TEST_F(Runtime, ConsoleKeepsABoundedTailOfItsLines) {
    runtime().clear_console();
    const std::size_t posted = 3 * standin::Runtime::kConsoleKept + 7;
    for (std::size_t k = 0; k < posted; ++k) runtime().host_post(std::to_string(k));
    const auto &lines = runtime().console();
    ASSERT_LE(lines.size(), standin::Runtime::kConsoleKept);
    // The count may fall to half the cap, which leaves the runtime free to drop old lines in
    // batches.
    ASSERT_GE(lines.size(), standin::Runtime::kConsoleKept / 2);
    // The survivors must be the newest lines without gaps. With a cap of 100, 307 lines would be
    // posted; if 80 remained, they would run from "227" to "306".
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].text, std::to_string(posted - lines.size() + k)) << k;
    runtime().clear_console();
}

TEST_F(Runtime, AccountsRefusesTheNthRequestAndKeepsTheLines) {
    const std::size_t bytes = runtime().live_bytes();
    // Counting starts here, so `a` is request 1 and succeeds, the next is refused, and `b` shows
    // that the refusal does not persist.
    runtime().refuse_getbytes(2);
    void *a = t_getbytes(10);
    void *refused = t_getbytes(10);
    // A request for zero bytes still yields a block: it adds one to the block count and nothing to
    // the byte count, hence +2 blocks but +10 bytes.
    void *b = t_getbytes(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(refused, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(runtime().live_blocks(), base_blocks_ + 2);
    EXPECT_EQ(runtime().live_bytes(), bytes + 10);
    t_freebytes(a, 10);
    t_freebytes(b, 0);
    EXPECT_EQ(runtime().live_blocks(), base_blocks_);
    EXPECT_TRUE(runtime().faults().empty());

    runtime().clear_console();
    post("one");
    post("two %d", 2);
    EXPECT_EQ(runtime().console(), (std::vector<standin::ConsoleLine>{{"", "one"}, {"", "two 2"}}));
}

TEST_F(Runtime, BadFreesAreFaultsAndReleaseNothing) {
    int foreign = 0;
    void *block = t_getbytes(16);
    struct Case {
        void *block;
        std::size_t size;
        const char *fault;
    };
    // `block` is still live when the third case frees it one byte short; `foreign` is a stack
    // address that t_getbytes never returned.
    for (const Case &c : {Case{nullptr, 16, "null block"}, Case{&foreign, 4, "did not give"},
                          Case{block, 15, "size 15 for a block of 16"}}) {
        // Cleared per case, so that a match can come only from the free just made.
        runtime().clear_faults();
        t_freebytes(c.block, c.size);
        EXPECT_TRUE(has_fault(c.fault)) << c.fault;
    }
    EXPECT_EQ(runtime().live_blocks(), base_blocks_ + 1);  // the wrongly sized free kept the block
    runtime().clear_faults();
    t_freebytes(block, 16);
    EXPECT_TRUE(runtime().faults().empty());
}

TEST_F(Runtime, InstanceThatKeepsABlockPastDeletionIsAFault) {
    std::string error;
    auto probe = Plugin::load(PROBE_PLUGIN, error);
    ASSERT_TRUE(probe) << error;
    {
        // Mode 0 frees its block with the right size when `tidy` leaves the scope.
        auto tidy = probe->create(0.0);
        ASSERT_TRUE(tidy);
        EXPECT_EQ(runtime().live_blocks(), base_blocks_ + 1);
    }
    EXPECT_TRUE(runtime().faults().empty());
    EXPECT_EQ(runtime().live_blocks(), base_blocks_);

    // In mode 1 probe_free returns before t_freebytes; reset() deletes the instance at once, so
    // the fault is already there to check.
    probe->create(1.0).reset();  // leaks its block
    EXPECT_TRUE(has_fault("probe~: 1 t_getbytes block(s) not freed at deletion"));
    EXPECT_EQ(runtime().live_blocks(), base_blocks_ + 1);

    runtime().clear_faults();
    // Mode 2 frees with 64 + 1 = 65. That free releases nothing, so one deletion records two
    // faults.
    probe->create(2.0).reset();  // frees with a wrong size, so it also leaks
    EXPECT_TRUE(has_fault("t_freebytes size 65 for a block of 64"));
    EXPECT_TRUE(has_fault("not freed at deletion"));
    // Gives back the blocks left by modes 1 and 2, which returns the count to the baseline.
    runtime().reclaim_leaks();
    EXPECT_EQ(runtime().live_blocks(), base_blocks_);
}

TEST_F(Runtime, RefusedNewobjectGivesNoInstanceAndNoFault) {
    std::string error;
    auto probe = Plugin::load(PROBE_PLUGIN, error);
    ASSERT_TRUE(probe) << error;
    // probe_new returns null before it asks for its block, so a refusal here leaves nothing to
    // free.
    runtime().refuse_next_newobject();
    EXPECT_EQ(probe->create(), nullptr);
    EXPECT_NE(probe->create(), nullptr);  // the refusal was for one call only
    EXPECT_TRUE(runtime().faults().empty());
}

TEST_F(Runtime, LoadFailuresSayWhy) {
    std::string error;
    EXPECT_EQ(Plugin::load("/nonexistent/none~.so", error), nullptr);
    EXPECT_NE(error.find("none~.so"), std::string::npos) << error;
}

}  // namespace
