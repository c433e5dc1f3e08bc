// The symbol names of a binary, as nm lists them, for the tests of what each
// plug-in, external and library defines and leaves for its host to bind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace symbols {

// The names that `nm OPTIONS... FILE` lists, in its order, without version
// suffixes (name@GLIBC_2.2.5) and without an archive's member headers. nm
// runs without a shell; its failure is a test failure.
std::vector<std::string> nm(const std::vector<std::string> &options, const std::filesystem::path &file);
// nm's output lines as they are, with the symbols' type letters.
std::vector<std::string> nm_lines(const std::vector<std::string> &options, const std::filesystem::path &file);

}  // namespace symbols
