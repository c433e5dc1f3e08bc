// The externals as files: what they export, and that the plug-ins' host
// calls are bound to the adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pd_run.h"
#include "symbols.h"

namespace fs = std::filesystem;

namespace {

// Checks the built externals through their symbol tables, without loading them into Pd. Both tests
// run for each entry of objects, and SetUp skips an external whose file is absent. One looks at
// what the finished .pd_linux file exports; the other looks at a static archive of the plug-in,
// where the names its code leaves undefined can still be read.
struct Object {
    const char *name;
};

const Object objects[] = {{"plinq~"}, {"zurodor~"}};

// Follows Pd's rule for finding a setup function: plinq~ becomes plinq_tilde_setup, and a name
// without the ~ just gets _setup.
std::string setup_name(std::string object) {
    if (object.ends_with("~")) object = object.substr(0, object.size() - 1) + "_tilde";
    return object + "_setup";
}

class External : public testing::TestWithParam<Object> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can count on the
        // file being there.
        if (!fs::exists(fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".pd_linux")))
            GTEST_SKIP() << GetParam().name << " is not built";
    }
    fs::path file() const { return fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".pd_linux"); }
};

TEST_P(External, ExportsOnlyItsSetupFunction) {
    // Comparing whole lists means one extra exported symbol fails the test just as a missing setup
    // function does.
    EXPECT_EQ(symbols::nm({"-D", "--defined-only"}, file()), std::vector<std::string>{setup_name(GetParam().name)});
    // Pd tries NAME.so too, where it looks for externals.
    EXPECT_FALSE(fs::exists(fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".so")));
}

// Pd exports outlet_new, post, sys_getsr and dsp_add with prototypes of its
// own; the plug-in's code must call none of the host names unrenamed.
TEST_P(External, PluginCodeCallsTheAdapterNotPd) {
    std::string plugin = GetParam().name;
    // replace throws if find returns npos, so each name in objects needs a ~.
    plugin.replace(plugin.find('~'), 1, "_tilde");
    const fs::path bound = fs::path(PD_BOUND_DIR) / ("libpd_" + plugin + "_bound.a");
    ASSERT_TRUE(fs::exists(bound)) << bound;
    const std::set<std::string> host_names{"setup", "addmess", "addfloat", "addint", "addbang",
                                           "z_add_signalmethod", "newobject", "z_dsp_setup", "outlet_new",
                                           "sys_getsr", "post", "assist_string", "dsp_add", "z_dsp_free",
                                           "t_getbytes", "t_freebytes"};
    const auto undefined = symbols::nm({"--undefined-only"}, bound);
    bool calls_adapter = false;
    for (const std::string &s : undefined) {
        // Names are matched whole, so a renamed call such as one starting with pdhost_ passes
        // while the bare name fails.
        EXPECT_EQ(host_names.count(s), 0u) << s << " is left for Pd to bind";
        calls_adapter |= s.starts_with("pdhost_");
    }
    // Without this an empty symbol list would pass, since the loop above would have checked
    // nothing.
    EXPECT_TRUE(calls_adapter);
    const auto defined = symbols::nm({"--defined-only"}, bound);
    // The plug-in's entry point has to be present under its new name, and the old name main has to
    // be gone.
    EXPECT_NE(std::find(defined.begin(), defined.end(), "pdhost_plugin_main"), defined.end());
    EXPECT_EQ(std::find(defined.begin(), defined.end(), "main"), defined.end());
}

void PrintTo(const Object &o, std::ostream *os) { *os << o.name; }

INSTANTIATE_TEST_SUITE_P(Objects, External, testing::ValuesIn(objects),
                         [](const testing::TestParamInfo<Object> &p) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the ~ is cut off: plinq~ runs as plinq.
                             std::string s = p.param.name;
                             return s.substr(0, s.find('~'));
                         });

}  // namespace
