// The host core on a recording backend: registration, the header, deliveries,
// the signal chain, faults and capacities, with a plug-in compiled into the
// test that records what the core hands it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host_core.h"

namespace {

// Allocations through operator new, to show that the core makes none once an object exists.
std::size_t news = 0;

}  // namespace

// Replaced whole, new and delete alike, over malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Counts every allocation in the test binary, gtest's and std::string's among them, so only the
// difference between two readings of news means anything. A size of 0 still asks malloc for one
// byte, because operator new may not return null.
void *operator new(std::size_t size) {
    ++news;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
// The sized form, which the compiler may pick when it knows the type's size. It has to be replaced
// as well, so that memory from malloc above ends in free whichever form is called.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using hostcore::Atom;
using hostcore::Class;
using hostcore::Object;

// ---------------------------------------------------------------- the recording backend

struct Record {
    std::vector<std::string> lines, faults;
    // TearDown expects 0 here. A record freed twice would take the count below 0 and fail as a
    // leak does.
    int records = 0;      // records given and not yet freed
    bool refuse = false;  // the next record
};
// Shared by the backend's lambdas, which capture nothing and so need a global to write to. SetUp
// replaces it whole before each test.
Record rec;

// Filled by position, so the order must follow the members of hostcore::Backend. Blocks and
// records come from calloc and therefore start zeroed. The hooks left null at the end are
// optional; the test on options sets its own in a copy.
const hostcore::Backend backend = {
    [](std::size_t size, Object *) { return std::calloc(1, size); },
    [](void *block, std::size_t, Object *) { std::free(block); },
    [](Object &, std::size_t size) -> void * {
        // Reads the flag and clears it in one step, so exactly one record is refused, and a
        // refused one is not counted.
        if (std::exchange(rec.refuse, false)) return nullptr;
        ++rec.records;
        return std::calloc(1, size);
    },
    [](Object &, void *record) {
        --rec.records;
        std::free(record);
    },
    [](const Class *cls, bool from_host, const char *text) {
        // The prefix tells who spoke: the plug-in's own post gives "toy~: toy 0", a message of the
        // core "host: ints~: no method for float".
        rec.lines.push_back(std::string(from_host ? "host" : cls ? cls->name.c_str() : "?") + ": " + text);
    },
    [](const Class *, const char *what) { rec.faults.emplace_back(what); },
    [] { return 1234.0f; },
    nullptr,
    nullptr,
    nullptr,
};

// ---------------------------------------------------------------- the plug-in

// Creation argument: 0 behaves, 1 returns a record of its own, 2 drops the
// record it was given, 3 adds a perform routine with too many arguments,
// 4 a perform routine that returns a wrong address.
struct Toy {
    // Must stay first: the handlers get the record's address as a plain pointer, and the core
    // writes the inlet number at a fixed offset from it.
    t_header header;
    int32_t mode;
    float sr;
    // One entry per signal, inlets before outlets: two inlets and one outlet make three.
    int16_t connected[3];
    int32_t n;
};

void *toy_class = nullptr;
std::vector<std::string> seen;  // what each handler saw: "float 2.500000 at 1"
// Static, so its address is still valid after toy_new returns it in mode 1, yet it is no record
// the core handed out.
Toy foreign{};

bool noting = true;  // off where the test counts allocations
int performs = 0;

// Takes the inlet from the header while the handler runs, so the text shows what the core had
// written by the time of the call, not what the test asked for.
void note(void *obj, const std::string &what) {
    if (!noting) return;
    auto *x = static_cast<Toy *>(obj);
    seen.push_back(what + " at " + std::to_string(x->header.inlet));
}

void *toy_new(double mode) {
    // Null when the backend refuses the record. Returning null then is correct and must raise no
    // fault, unlike mode 2, which returns null although it holds a record.
    auto *x = static_cast<Toy *>(newobject(toy_class));
    if (!x) return nullptr;
    z_dsp_setup(x, 2);
    outlet_new(x, "signal");
    x->mode = static_cast<int32_t>(mode);
    // Inside the constructor this gives the rate passed to create, not the backend's 1234.
    x->sr = sys_getsr();
    post("toy %d", x->mode);
    if (x->mode == 1) return &foreign;
    if (x->mode == 2) return nullptr;
    return x;
}

// w[0] is the routine's own slot and the four arguments of dsp_add follow: w[1] the object, w[2]
// and w[3] the inlets, w[4] the outlet. The next routine thus starts at w + 5, which must be
// returned; mode 4 returns w + 4 to provoke the fault.
intptr_t *toy_perform(intptr_t *w) {
    auto *x = reinterpret_cast<Toy *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[4]);
    for (int32_t i = 0; i < x->n; ++i) out[i] = 2.0f * in[i];
    ++performs;
    return x->mode == 4 ? w + 4 : w + 5;
}

void toy_dsp(void *obj, t_signal **sp, int16_t *connected) {
    auto *x = static_cast<Toy *>(obj);
    // Kept in the record so that the test can look at the flags after "dsp" has returned.
    std::memcpy(x->connected, connected, sizeof x->connected);
    x->n = sp[0]->n;
    x->sr = sp[2]->sr;
    if (x->mode == 3) {
        // 33 arguments are more than the core holds for one routine, so it reports a fault and
        // adds nothing. The return below keeps the normal routine out too, and perform then has
        // nothing to run.
        dsp_add(toy_perform, 33, x, sp[0]->vec, sp[1]->vec, sp[2]->vec, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return;
    }
    dsp_add(toy_perform, 4, x, sp[0]->vec, sp[1]->vec, sp[2]->vec);
}

void toy_float(void *obj, double v) { note(obj, "float " + std::to_string(v)); }
void toy_int(void *obj, int32_t v) { note(obj, "int " + std::to_string(v)); }
void toy_bang(void *obj) { note(obj, "bang"); }
void toy_mark(void *obj, const char *name, int16_t argc, const void *argv) {
    const auto *a = static_cast<const Atom *>(argv);
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on " " + string.
    std::string what = name;
    what.append(" ").append(std::to_string(argc));
    // With argc 0 the loop never touches argv, which the test passes as null. Numbers print with
    // six decimals, so 3 and "up" give "mark 2 3.000000 up".
    for (int16_t k = 0; k < argc; ++k)
        what.append(" ").append(a[k].type == Atom::Type::symbol ? a[k].symbol : std::to_string(a[k].number));
    note(obj, what);
}
void toy_assist(void *, void *, int32_t kind, int32_t number, char *buffer) {
    // Inlet texts start at 1 and outlet texts at 5 in resource 77. Kind 2 is an outlet, so number
    // 3 gives text 5 + 3 = 8.
    assist_string(77, kind, number, 1, 5, buffer);
}

int toy_main() {
    setup(&toy_class, toy_new, z_dsp_free, static_cast<int32_t>(sizeof(Toy)), nullptr, HOST_A_DEFLONG, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(toy_dsp), "dsp", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(toy_assist), "assist", HOST_A_CANT, HOST_A_END);
    addmess(reinterpret_cast<host_method_fn>(toy_mark), "mark", HOST_A_GIMME, HOST_A_END);
    addfloat(toy_float);
    addint(toy_int);
    addbang(toy_bang);
    z_add_signalmethod();
    return 0;
}

// An integer-only class, for numbers that fall back to the integer handler.
void *ints_class = nullptr;
void *ints_new(double) { return newobject(ints_class); }
int ints_main() {
    // Sized as a Toy because toy_int passes the object to note, which reads it as one.
    setup(&ints_class, ints_new, nullptr, static_cast<int32_t>(sizeof(Toy)), nullptr, HOST_A_END);
    addint(toy_int);
    return 0;
}

// A plug-in whose object asks for more signals than the core holds.
void *wide_class = nullptr;
void *wide_new(double) {
    void *x = newobject(wide_class);
    z_dsp_setup(x, 40);
    for (int k = 0; k < 20; ++k) outlet_new(x, "signal");
    return x;
}
int wide_main() {
    setup(&wide_class, wide_new, nullptr, static_cast<int32_t>(sizeof(t_header)), nullptr, HOST_A_END);
    return 0;
}

class Core : public testing::Test {
protected:
    // Runs once for all tests in the suite. The backend is put in place before load, and the name
    // is set by the host, since toy_main does not give one.
    static void SetUpTestSuite() {
        hostcore::use(backend);
        toy.name = "toy~";
        ASSERT_TRUE(hostcore::load(toy, toy_main));
    }
    void SetUp() override {
        rec = Record{};
        seen.clear();
        performs = 0;
    }
    // Every test has to destroy the objects it creates, or it fails here.
    void TearDown() override { EXPECT_EQ(rec.records, 0); }
    // Static because toy_class keeps pointing at it from one test to the next.
    static inline Class toy;
};

TEST_F(Core, RegistersTheClassThatMainDescribes) {
    EXPECT_EQ(toy_class, &toy);
    EXPECT_EQ(toy.record_size, static_cast<int32_t>(sizeof(Toy)));
    EXPECT_EQ(toy.arg_types, std::vector<int32_t>{HOST_A_DEFLONG});
    EXPECT_EQ(toy.dtor, reinterpret_cast<host_dtor_fn>(&z_dsp_free));
    EXPECT_TRUE(toy.signal_class);
    EXPECT_NE(toy.method("dsp", HOST_A_CANT), nullptr);
    // A lookup matches the type as well as the name: "mark" is found as HOST_A_GIMME but not as
    // HOST_A_CANT.
    EXPECT_NE(toy.method("mark", HOST_A_GIMME), nullptr);
    EXPECT_EQ(toy.method("mark", HOST_A_CANT), nullptr);
    EXPECT_EQ(toy.method("frob"), nullptr);
    Class none;
    // A main that returns without calling setup has described no class, so load must fail.
    EXPECT_FALSE(hostcore::load(none, [] { return 0; }));
}

TEST_F(Core, CreatesARecordWithItsHeaderAndTheRateOfItsCreation) {
    Object o;
    ASSERT_TRUE(hostcore::create(o, toy, 0.0, 22050.0f));
    auto *x = static_cast<Toy *>(o.record);
    EXPECT_EQ(hostcore::owner(x), &o);
    EXPECT_EQ(x->sr, 22050.0f);
    EXPECT_EQ(sys_getsr(), 1234.0f);  // outside any object: the backend's rate
    EXPECT_EQ(o.inlets, 2);
    EXPECT_EQ(o.outlets, 1);
    EXPECT_TRUE(o.signal_outlet[0]);
    EXPECT_EQ(rec.lines, std::vector<std::string>{"toy~: toy 0"});
    t_header foreign_record{};
    EXPECT_EQ(hostcore::owner(&foreign_record), nullptr);
    hostcore::destroy(o);
    EXPECT_EQ(o.record, nullptr);
    hostcore::destroy(o);  // harmless twice
}

TEST_F(Core, ConstructorsThatBreakTheRulesLeaveNothingHeld) {
    struct Case {
        double mode;
        bool refuse;
        const char *fault;  // null: none
    };
    for (const Case &c : {Case{1, false, "toy~: the constructor returned a record the host did not give"},
                          Case{2, false, "toy~: the constructor dropped the record it was given"},
                          Case{0, true, nullptr}}) {
        // SetUp runs once per test, not per case, so the loop clears the record itself before it
        // sets refuse.
        rec = Record{};
        rec.refuse = c.refuse;
        Object o;
        EXPECT_FALSE(hostcore::create(o, toy, c.mode, 44100.0f)) << c.mode;
        EXPECT_EQ(o.record, nullptr);
        // In the first two cases the core did give a record, and must take it back although the
        // constructor did not return it.
        EXPECT_EQ(rec.records, 0);
        EXPECT_EQ(rec.faults, c.fault ? std::vector<std::string>{c.fault} : std::vector<std::string>{});
    }
}

TEST_F(Core, EachDeliveryWritesItsInletIntoTheHeaderFirst) {
    Object o;
    ASSERT_TRUE(hostcore::create(o, toy, 0.0, 44100.0f));
    const Atom args[2] = {{Atom::Type::number, 3.0, nullptr}, {Atom::Type::symbol, 0.0, "up"}};
    EXPECT_TRUE(hostcore::send_float(o, 1, 2.5));
    EXPECT_TRUE(hostcore::send_int(o, 0, -7));
    EXPECT_TRUE(hostcore::send_bang(o, 1));
    EXPECT_TRUE(hostcore::send_message(o, 1, "mark", 2, args));
    EXPECT_TRUE(hostcore::send_message(o, 0, "mark", 0, nullptr));
    EXPECT_EQ(seen, (std::vector<std::string>{"float 2.500000 at 1", "int -7 at 0", "bang at 1",
                                              "mark 2 3.000000 up at 1", "mark 0 at 0"}));
    int32_t inlet;
    // The delivery before went to inlet 1 and the last one to inlet 0, so a 0 here shows that the
    // field is rewritten each time.
    std::memcpy(&inlet, static_cast<const char *>(o.record) + 16, sizeof inlet);
    EXPECT_EQ(inlet, 0);  // bytes 16 to 19, as a plug-in reads them
    char text[512];
    ASSERT_TRUE(hostcore::assist(o, 2, 3, text));
    EXPECT_STREQ(text, "outlet 3, text 8 of resource 77");
    hostcore::destroy(o);
}

TEST_F(Core, MissingHandlersAreRefusedAndSaidWhenAsked) {
    Class ints;
    ints.name = "ints~";
    ASSERT_TRUE(hostcore::load(ints, ints_main));
    Object o;
    ASSERT_TRUE(hostcore::create(o, ints, 0.0, 44100.0f));
    EXPECT_FALSE(hostcore::send_float(o, 0, 1.0));
    // The last argument turns the console message off, which is why only two lines are expected
    // below for the refused calls.
    EXPECT_FALSE(hostcore::send_bang(o, 0, false));
    EXPECT_FALSE(hostcore::send_message(o, 0, "mark", 0, nullptr));
    char text[512];
    EXPECT_FALSE(hostcore::assist(o, 1, 0, text));
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"host: ints~: no method for float", "host: ints~: no method for 'mark'"}));
    // A number to a class without a float handler goes to its integer handler, saturated.
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut toward zero, NaN becomes 0, and values beyond 32 bits stop at the nearest
    // limit. A plain cast of those last ones would be undefined behaviour.
    for (double v : {2.9, -2.9, std::nan(""), 1e300, -inf}) EXPECT_TRUE(hostcore::send_number(o, 0, v));
    EXPECT_EQ(seen, (std::vector<std::string>{"int 2 at 0", "int -2 at 0", "int 0 at 0", "int 2147483647 at 0",
                                              "int -2147483648 at 0"}));
    hostcore::destroy(o);
}

TEST_F(Core, DspBuildsTheChainAndPerformRunsItWithoutAllocating) {
    Object o;
    ASSERT_TRUE(hostcore::create(o, toy, 0.0, 44100.0f));
    float in0[4] = {1, 2, 3, 4}, in1[4] = {}, out[4] = {};
    float *vectors[3] = {in0, in1, out};
    const int16_t counts[3] = {1, 0, 1};
    // Recording into seen could allocate, and that would be counted against the core.
    noting = false;
    const std::size_t before = news;
    ASSERT_TRUE(hostcore::dsp(o, 48000.0f, 4, vectors, counts));
    hostcore::perform(o);
    hostcore::send_float(o, 0, 1.0);
    // Read before the checks below, whose vectors go through operator new themselves.
    const std::size_t after = news;
    noting = true;
    EXPECT_EQ(after, before);
    EXPECT_EQ(performs, 1);
    auto *x = static_cast<Toy *>(o.record);
    EXPECT_EQ(x->sr, 48000.0f);
    EXPECT_EQ(x->n, 4);
    EXPECT_EQ(std::vector<int16_t>(x->connected, x->connected + 3), (std::vector<int16_t>{1, 0, 1}));
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2, 4, 6, 8}));
    EXPECT_EQ(o.chain_size, 1);
    // "dsp" again replaces the chain; without counts nothing is connected.
    ASSERT_TRUE(hostcore::dsp(o, 48000.0f, 2, vectors, nullptr));
    EXPECT_EQ(o.chain_size, 1);
    EXPECT_EQ(x->connected[0], 0);
    // Empties the chain, so the perform that follows must run nothing and performs stays at 1.
    z_dsp_free(x);
    hostcore::perform(o);
    EXPECT_EQ(performs, 1);
    EXPECT_TRUE(rec.faults.empty());
    hostcore::destroy(o);
}

std::vector<std::string> hooks;  // the backend's calls around calls into an object

TEST_F(Core, OptionsAndWhatSurroundsEachCallAreTheBackends) {
    Object o;
    ASSERT_TRUE(hostcore::create(o, toy, 0.0, 44100.0f));
    EXPECT_EQ(host_option(o.record, "deep"), 0);  // a backend without options
    hostcore::destroy(o);

    hostcore::Backend b = backend;
    b.option = [](const Object &, const char *name) -> int32_t { return std::strcmp(name, "deep") == 0 ? 7 : 0; };
    b.enter = [](Object &) -> uint64_t {
        hooks.emplace_back("enter");
        return 42;
    };
    b.leave = [](Object &, uint64_t entered) { hooks.push_back("leave " + std::to_string(entered)); };
    hostcore::use(b);
    hooks.clear();
    ASSERT_TRUE(hostcore::create(o, toy, 0.0, 44100.0f));
    EXPECT_EQ(host_option(o.record, "deep"), 7);
    EXPECT_EQ(host_option(o.record, "other"), 0);
    hostcore::send_bang(o, 0);
    hostcore::destroy(o);
    // Puts the shared backend back, so that later tests do not run with these hooks.
    hostcore::use(backend);
    // One pair each for create, the bang and destroy; host_option adds none. The 42 shows that
    // what enter returns is handed to leave.
    EXPECT_EQ(hooks, (std::vector<std::string>{"enter", "leave 42", "enter", "leave 42", "enter", "leave 42"}));
}

TEST_F(Core, CallsOutOfPlaceOrBeyondCapacityAreFaultsAndIgnored) {
    addfloat(toy_float);
    // The class is valid, but no creation is under way, so there is no object the record could
    // belong to.
    EXPECT_EQ(newobject(toy_class), nullptr);
    dsp_add(toy_perform, 0);
    t_header stray{};
    z_dsp_setup(&stray, 2);
    EXPECT_EQ(rec.faults, (std::vector<std::string>{"addfloat called outside `main`",
                                                    "newobject outside the class's constructor",
                                                    "dsp_add outside \"dsp\" or beyond what the host holds",
                                                    "z_dsp_setup with an object the host did not create"}));
    float v[4][1] = {};
    float *vectors[3] = {v[0], v[1], v[2]};
    // Mode 3 faults while "dsp" builds the chain, mode 4 only once perform runs it. Both calls are
    // made in either case, and exactly one fault must come out.
    for (double mode : {3.0, 4.0}) {
        rec.faults.clear();
        Object o;
        ASSERT_TRUE(hostcore::create(o, toy, mode, 44100.0f));
        ASSERT_TRUE(hostcore::dsp(o, 44100.0f, 1, vectors, nullptr));
        hostcore::perform(o);
        EXPECT_EQ(rec.faults, std::vector<std::string>{mode == 3.0 ? "dsp_add outside \"dsp\" or beyond what the host holds"
                                                                   : "toy~: perform routine returned a wrong address"});
        hostcore::destroy(o);
    }
    Class wide;
    wide.name = "wide~";
    ASSERT_TRUE(hostcore::load(wide, wide_main));
    rec.faults.clear();
    Object o;
    ASSERT_TRUE(hostcore::create(o, wide, 0.0, 44100.0f));
    // Inlets may take at most half of the capacity and outlets fill the rest. Creation still
    // succeeds, with the surplus reported as faults.
    EXPECT_EQ(o.inlets, hostcore::max_signals / 2);
    EXPECT_EQ(o.inlets + o.outlets, hostcore::max_signals);
    EXPECT_EQ(rec.faults.size(), 4u);
    hostcore::destroy(o);
}

}  // namespace
