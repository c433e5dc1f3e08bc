// Every plug-in in the plug-in folder exports `main` alone and leaves the host
// functions undefined, for whichever host loads it to bind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kHostFunctions = {
    "setup",      "addmess",    "addfloat",  "addint",        "addbang",  "z_add_signalmethod",
    "newobject",  "z_dsp_setup", "outlet_new", "sys_getsr",    "post",     "assist_string",
    "dsp_add",    "z_dsp_free", "t_getbytes", "t_freebytes"};

// Symbol names from `nm -D` with the given filter option.
std::set<std::string> dynamic_symbols(const std::filesystem::path &file, const char *filter) {
    const std::string command = std::string("nm -D ") + filter + " '" + file.string() + "'";
    std::set<std::string> names;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string word, last;
        while (words >> word) last = word;
        // Versioned names read like name@GLIBC_2.2.5.
        if (!last.empty()) names.insert(last.substr(0, last.find('@')));
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return names;
}

TEST(PluginSymbols, EachPluginDefinesOnlyMainAndBindsTheHostLate) {
    int plugins = 0;
    for (const auto &entry : std::filesystem::directory_iterator(PLUGIN_DIR)) {
        if (entry.path().extension() != ".so") continue;
        ++plugins;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(dynamic_symbols(entry.path(), "--defined-only"), std::set<std::string>{"main"});
        const std::set<std::string> undefined = dynamic_symbols(entry.path(), "--undefined-only");
        // Every plug-in registers a class and creates signal instances through its host.
        for (const char *needed : {"setup", "newobject", "z_dsp_setup", "dsp_add"})
            EXPECT_TRUE(undefined.count(needed)) << needed << " is not an undefined symbol";
        if (entry.path().filename() == "plinq~.so") {
            std::set<std::string> expected = kHostFunctions;
            expected.erase("t_getbytes");  // plinq~ owns no memory
            expected.erase("t_freebytes");
            for (const std::string &name : expected) EXPECT_TRUE(undefined.count(name)) << name;
        }
    }
    EXPECT_GE(plugins, 1) << "no plug-in in " << PLUGIN_DIR;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(PLUGIN_DIR) / "plinq~.so"));
}

}  // namespace
