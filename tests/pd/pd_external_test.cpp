// The externals as files and as Pd sees them: what they export, that the
// plug-ins' host calls are bound to the adapter, and the help patches.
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

namespace fs = std::filesystem;

namespace {

struct Object {
    const char *name;
    int inlets;
    std::vector<std::string> messages;  // message boxes the help patch must send it
};

const Object objects[] = {
    {"plinq~", 4, {"bang", "int"}},
    {"zurodor~", 6, {"noteon", "noteoff"}},
};

std::string setup_name(std::string object) {
    if (object.ends_with("~")) object = object.substr(0, object.size() - 1) + "_tilde";
    return object + "_setup";
}

std::vector<std::string> nm(const std::string &options, const fs::path &file) {
    // ctest runs tests side by side: a file of this process's own.
    static int calls = 0;
    const fs::path out =
        fs::path(PD_TEST_WORK_DIR) / ("nm-" + std::to_string(getpid()) + "-" + std::to_string(++calls) + ".txt");
    fs::create_directories(out.parent_path());
    std::vector<std::string> argv{"nm"};
    std::istringstream opts(options);
    for (std::string o; opts >> o;) argv.push_back(o);
    argv.push_back(file.string());
    const pdtest::Run r = pdtest::run(argv, out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find_last_of(' ');
        if (line.empty() || line.back() == ':') continue;  // archive member headers
        names.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    fs::remove(out);
    return names;
}

class External : public testing::TestWithParam<Object> {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".pd_linux")))
            GTEST_SKIP() << GetParam().name << " is not built";
    }
    fs::path file() const { return fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".pd_linux"); }
};

TEST_P(External, ExportsOnlyItsSetupFunction) {
    std::vector<std::string> defined;
    for (const std::string &s : nm("-D --defined-only", file()))
        if (!s.empty()) defined.push_back(s);
    EXPECT_EQ(defined, std::vector<std::string>{setup_name(GetParam().name)});
    // Pd tries NAME.so too, where it looks for externals.
    EXPECT_FALSE(fs::exists(fs::path(PD_EXTERNAL_DIR) / (std::string(GetParam().name) + ".so")));
}

// Pd exports outlet_new, post, sys_getsr and dsp_add with prototypes of its
// own; the plug-in's code must call none of the host names unrenamed.
TEST_P(External, PluginCodeCallsTheAdapterNotPd) {
    std::string plugin = GetParam().name;
    plugin.replace(plugin.find('~'), 1, "_tilde");
    const fs::path bound = fs::path(PD_BOUND_DIR) / ("libpd_" + plugin + "_bound.a");
    ASSERT_TRUE(fs::exists(bound)) << bound;
    const std::set<std::string> host_names{"setup", "addmess", "addfloat", "addint", "addbang",
                                           "z_add_signalmethod", "newobject", "z_dsp_setup", "outlet_new",
                                           "sys_getsr", "post", "assist_string", "dsp_add", "z_dsp_free",
                                           "t_getbytes", "t_freebytes"};
    const auto undefined = nm("--undefined-only", bound);
    bool calls_adapter = false;
    for (const std::string &s : undefined) {
        EXPECT_EQ(host_names.count(s), 0u) << s << " is left for Pd to bind";
        calls_adapter |= s.starts_with("pdhost_");
    }
    EXPECT_TRUE(calls_adapter);
    const auto defined = nm("--defined-only", bound);
    EXPECT_NE(std::find(defined.begin(), defined.end(), "pdhost_plugin_main"), defined.end());
    EXPECT_EQ(std::find(defined.begin(), defined.end(), "main"), defined.end());
}

// The help patch, opened beside a patch that turns audio on for a moment and
// quits, creates everything and says nothing on the error side; and it
// reaches every inlet, sends the object's messages and ends at [dac~].
TEST_P(External, HelpPatchOpensAndRunsWithoutErrors) {
    const Object &o = GetParam();
    const fs::path help = fs::path(PD_EXTERNAL_DIR) / (std::string(o.name) + "-help.pd");
    ASSERT_TRUE(fs::exists(help));

    std::ifstream in(help);
    std::vector<std::string> boxes;  // "#X obj ... text" of the top canvas, by index
    std::set<int> inlets_reached;
    std::vector<std::pair<int, int>> wires;  // (from, to-object inlet) of wires into any box
    std::multimap<int, int> wires_from;
    int object_index = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string a, b;
        w >> a >> b;
        if (a != "#X") continue;
        if (b == "connect") {
            int from = 0, outlet = 0, to = 0, inlet = 0;
            w >> from >> outlet >> to >> inlet;
            wires.push_back({from, to});
            if (to == object_index) inlets_reached.insert(inlet);
            wires_from.insert({from, to});
            continue;
        }
        if (b == "coords" || b == "restore") continue;
        std::string x, y, word;
        w >> x >> y >> word;
        if (!word.empty() && word.back() == ';') word.pop_back();
        if (b == "obj" && word == o.name) object_index = static_cast<int>(boxes.size());
        boxes.push_back(b + " " + word);
    }
    ASSERT_GE(object_index, 0) << "no [" << o.name << "] in the help patch";
    std::set<int> expected;
    for (int k = 0; k < o.inlets; ++k) expected.insert(k);
    EXPECT_EQ(inlets_reached, expected);
    for (const std::string &m : o.messages) {
        bool sent = false;
        for (const auto &[from, to] : wires)
            sent |= to == object_index && boxes[static_cast<size_t>(from)] == "msg " + m;
        EXPECT_TRUE(sent) << "no [" << m << "( into the object";
    }
    // The object's outlets lead, through at most one box, to [dac~].
    bool dac = false;
    for (auto [it, end] = wires_from.equal_range(object_index); it != end; ++it) {
        dac |= boxes[static_cast<size_t>(it->second)] == "obj dac~";
        for (auto [jt, jend] = wires_from.equal_range(it->second); jt != jend; ++jt)
            dac |= boxes[static_cast<size_t>(jt->second)] == "obj dac~";
    }
    EXPECT_TRUE(dac);

    const fs::path runner = fs::path(PD_TEST_WORK_DIR) / ("help-runner-" + std::to_string(getpid()) + ".pd");
    fs::create_directories(runner.parent_path());
    std::ofstream(runner) << "#N canvas 0 0 300 200 10;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                             "#X obj 100 40 del 300;\n#X msg 100 70 \\; pd quit;\n#X connect 0 0 1 0;\n"
                             "#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n";
    for (double rate : {44100.0, 48000.0}) {
        const pdtest::Run r = pdtest::run_pd(rate, {PD_EXTERNAL_DIR}, {help, runner});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.error_lines.empty()) << r.err;
    }
}

void PrintTo(const Object &o, std::ostream *os) { *os << o.name; }

INSTANTIATE_TEST_SUITE_P(Objects, External, testing::ValuesIn(objects),
                         [](const testing::TestParamInfo<Object> &p) {
                             std::string s = p.param.name;
                             return s.substr(0, s.find('~'));
                         });

}  // namespace

namespace {

// `cmake --install --component pd` lays out a library folder that Pd can be
// pointed at: every built external with its help patch, and the meta file.
TEST(InstalledLibrary, OpensFromItsOwnFolder) {
    if (!fs::exists(PD_EXECUTABLE)) GTEST_SKIP() << "Pd is not installed (" << PD_EXECUTABLE << ")";
    const fs::path prefix = fs::path(PD_TEST_WORK_DIR) / "install";
    fs::remove_all(prefix);
    const pdtest::Run install =
        pdtest::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--component", "pd", "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path lib = prefix / "lib/pd/extra/plinq-zurodor";
    EXPECT_TRUE(fs::exists(lib / "plinq-zurodor-meta.pd"));
    std::vector<fs::path> patches;
    for (const Object &o : objects) {
        const bool built = fs::exists(fs::path(PD_EXTERNAL_DIR) / (std::string(o.name) + ".pd_linux"));
        EXPECT_EQ(fs::exists(lib / (std::string(o.name) + ".pd_linux")), built) << o.name;
        EXPECT_EQ(fs::exists(lib / (std::string(o.name) + "-help.pd")), built) << o.name;
        if (built) patches.push_back(lib / (std::string(o.name) + "-help.pd"));
    }
    for (const auto &entry : fs::directory_iterator(lib))
        EXPECT_NE(entry.path().extension(), ".so") << "a host plug-in where Pd looks: " << entry.path();
    ASSERT_FALSE(patches.empty());
    patches.push_back(lib / "plinq-zurodor-meta.pd");
    const fs::path quit = fs::path(PD_TEST_WORK_DIR) / "quit.pd";
    std::ofstream(quit) << "#N canvas 0 0 300 200 10;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n"
                           "#X connect 0 0 1 0;\n";
    patches.push_back(quit);
    const pdtest::Run r = pdtest::run_pd(44100.0, {lib}, patches);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.error_lines.empty()) << r.err;
}

}  // namespace
