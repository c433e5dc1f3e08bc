// What each instruction set's object of the voice's library defines: code
// compiled for one instruction set must never run where it is missing, so
// each path's object defines its entry point and nothing else (an inline
// function emitted there as a shared definition could be the copy that the
// linker keeps for every caller).
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "symbols.h"

// The extern names that the object of SOURCE (a file's name without its
// folder or extension) defines, less the unwinder's word for the personality
// routine, which a sanitizer's build adds: data, the same in every object.
// Fails the test unless exactly one of the library's objects is SOURCE's.
inline std::vector<std::string> path_object_symbols(const std::string &source) {
    std::vector<std::string> found;
    std::stringstream objects(MARIMBA_OBJECTS);
    for (std::string object; std::getline(objects, object, '|');)
        if (object.find(source + ".cpp") != std::string::npos) found.push_back(object);
    EXPECT_EQ(found.size(), 1u) << source << " in " << MARIMBA_OBJECTS;
    if (found.size() != 1) return {};
    std::vector<std::string> defined = symbols::nm({"--defined-only", "--extern-only"}, found[0]);
    std::erase_if(defined, [](const std::string &name) { return name.rfind("DW.ref.", 0) == 0; });
    return defined;
}
