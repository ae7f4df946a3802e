// What every fuzz target shares: a private home for the run and the application object,
// and a way to stop on a broken promise of the code under test.
#pragma once

#include <string_view>

namespace kwfuzz {

// Points the configuration, state and runtime directories at a temporary directory that
// is removed at exit, and makes the application object the core expects. Every target's
// LLVMFuzzerInitialize (defined with it) calls it.
void start(int* argc, char*** argv);

// Runs what the main loop has waiting (deferred calls, objects to delete), as the program's
// event loop would between two answers.
void settle();

// Stops the run with `what` when `condition` is false: libFuzzer keeps the input that did it.
void require(bool condition, std::string_view what);

// Whether `part` lies inside `whole` (an empty part always does).
bool inside(std::string_view part, std::string_view whole);

}  // namespace kwfuzz
