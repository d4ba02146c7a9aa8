#pragma once
// Where this build keeps its programs and where the sources lie. The paths are
// compiled into one small generated file (testpaths.cpp.in), so no other test
// or benchmark source depends on the folder of the checkout and a clone in
// another folder reuses the compiler cache.
#include <string>

namespace testpaths {

const char* sourceDir();    // the checkout: fixtures, data/, demo/
const char* buildBin();     // the built programs (build/bin)
const char* testBin();      // the tests' own helper programs (build/tests)
const char* benchDataDir(); // the benchmarks' default scratch folder

// A built program, and a helper program of the tests, by file name.
inline std::string program(const char* name) { return std::string(buildBin()) + "/" + name; }
inline std::string testProgram(const char* name) { return std::string(testBin()) + "/" + name; }

} // namespace testpaths
