// BestOf: the best time of a few runs of a step, for the plain timed programs of bench/
// (<chrono> does not compile with the code page 936 literals).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>

// Milliseconds from a fixed start.
inline double NowMs() {
#ifdef _WIN32
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return 1000.0 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
#endif
}

// The least milliseconds that step took in runs runs.
template <class TStep>
double BestMs(int runs, TStep&& step) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double start = NowMs();
    step();
    best = std::min(best, NowMs() - start);
  }
  return best;
}
