// Fixtures for tests against the stand-in host: each test starts with an empty
// console and fault list, and must end with no fault recorded and the host's
// allocations back where they were.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "runtime.h"

namespace hosttest {

class CleanHost : public testing::Test {
protected:
    void SetUp() override {
        standin::runtime().set_echo(false);
        standin::runtime().clear_console();
        standin::runtime().clear_faults();
        blocks_ = standin::runtime().live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(standin::runtime().live_blocks(), blocks_);  // no leak
        EXPECT_TRUE(standin::runtime().faults().empty());
    }

    std::size_t blocks_ = 0;
};

// A suite whose tests share one plug-in, loaded once from the plug-in folder.
template <const char *File>
class PluginSuite : public CleanHost {
protected:
    static void SetUpTestSuite() {
        standin::runtime().set_echo(false);
        std::string error;
        plugin_ = standin::Plugin::load(std::string(PLUGIN_DIR) + "/" + File, error).release();
        ASSERT_NE(plugin_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete plugin_;
        plugin_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(plugin_, nullptr);
        CleanHost::SetUp();
    }
    static std::unique_ptr<standin::Instance> create() {
        auto inst = plugin_->create();
        EXPECT_NE(inst, nullptr);
        return inst;
    }

    static inline standin::Plugin *plugin_ = nullptr;
};

}  // namespace hosttest
