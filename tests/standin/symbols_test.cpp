// What each plug-in defines and which host functions it leaves for whichever
// host loads it to bind; and the same for the DSP libraries, whose exact host
// dependency is signal memory and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "symbols.h"

namespace {

namespace fs = std::filesystem;

using Names = std::set<std::string>;

const Names host_functions = {"setup",       "addmess",    "addfloat",   "addint",    "addbang",
                              "z_add_signalmethod", "newobject", "z_dsp_setup", "outlet_new", "sys_getsr",
                              "post",        "assist_string", "dsp_add", "z_dsp_free", "t_getbytes",
                              "t_freebytes"};

// The host functions among a binary's undefined symbols.
Names host_calls(const fs::path &file, const std::vector<std::string> &options) {
    Names calls;
    for (const std::string &name : symbols::nm(options, file))
        if (host_functions.count(name)) calls.insert(name);
    return calls;
}

Names without(Names names, const Names &gone) {
    for (const std::string &g : gone) names.erase(g);
    return names;
}

struct Binary {
    const char *file;
    bool plugin;  // a plug-in file, or a DSP library (an archive)
    Names host_calls;
};

const Binary binaries[] = {
    {PLUGIN_DIR "/plinq~.so", true, without(host_functions, {"t_getbytes", "t_freebytes"})},  // owns no memory
    {PLUGIN_DIR "/zurodor~.so", true, without(host_functions, {"addint", "addbang"})},      // numbers only
    {DROPS_LIBRARY, false, {"post"}},
    {MARIMBA_LIBRARY, false, {"t_getbytes", "t_freebytes", "post"}},
};

TEST(Symbols, EachBinaryLeavesExactlyItsHostCallsUndefined) {
    for (const Binary &b : binaries) {
        SCOPED_TRACE(b.file);
        ASSERT_TRUE(fs::exists(b.file));
        if (b.plugin) {
            EXPECT_EQ(symbols::nm({"-D", "--defined-only"}, b.file), std::vector<std::string>{"main"});
            EXPECT_EQ(host_calls(b.file, {"-D", "--undefined-only"}), b.host_calls);
        } else {
            EXPECT_EQ(host_calls(b.file, {"--undefined-only"}), b.host_calls);
        }
    }
}

// The optional host query is a weak reference: a host without it loads the
// plug-in, which then reads it as absent.
TEST(Symbols, EachPluginAsksForTheOptionalHostQueryWeakly) {
    for (const Binary &b : binaries) {
        if (!b.plugin) continue;
        SCOPED_TRACE(b.file);
        const auto lines = symbols::nm_lines({"-D", "--undefined-only"}, b.file);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string &l) { return l.ends_with(" w host_option"); }));
    }
}

// Any other plug-in in the folder still exports `main` alone and registers a
// class and creates signal instances through its host.
TEST(Symbols, EveryPluginInTheFolderDefinesOnlyMainAndBindsTheHostLate) {
    int plugins = 0;
    for (const auto &entry : fs::directory_iterator(PLUGIN_DIR)) {
        if (entry.path().extension() != ".so") continue;
        ++plugins;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(symbols::nm({"-D", "--defined-only"}, entry.path()), std::vector<std::string>{"main"});
        const Names calls = host_calls(entry.path(), {"-D", "--undefined-only"});
        for (const char *needed : {"setup", "newobject", "z_dsp_setup", "dsp_add"})
            EXPECT_TRUE(calls.count(needed)) << needed << " is not an undefined symbol";
    }
    EXPECT_GE(plugins, 2) << "plug-ins in " << PLUGIN_DIR;
}

}  // namespace
