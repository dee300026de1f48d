// The bounds of the end-to-end tests' waits: far above what each step takes on a busy machine.
#pragma once

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936

namespace e2e {

using namespace std::chrono_literals;

inline constexpr auto kStart = 90s;  // a cold Wine start of the program and its engine is slow
inline constexpr auto kWait = 30s;
inline constexpr auto kExit = 60s;
// An end "at once": well under the shortest bound that an end could wait out (the reader's stop,
// 5 s), and far above what an end takes on a busy machine (a few hundred ms).
inline constexpr auto kAtOnce = 4s;

}  // namespace e2e
