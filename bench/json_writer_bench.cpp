// Time to write the Text of large trees, from 1/4 MB up to 64 MB of text: the time per MB should
// stay flat as the text grows. A plain timed program, portable; run it under Wine for the Windows heap:
//   scripts/bench --long-texts        (or: scripts/wine-run build/win64/bin/json_writer_bench.exe [largest MB])
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "JSON.h"

namespace {

// Milliseconds from a fixed start (<chrono> does not compile with the code page 936 literals).
double NowMs() {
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

// A list of strings of 1000 letters whose text is about Kilobytes KB.
std::unique_ptr<TJSONlist> MakeList(int Kilobytes) {
  auto list = std::make_unique<TJSONlist>();
  const AnsiString item(std::string(1000, 'w'));
  const int count = Kilobytes * (1 << 10) / 1003;
  for (int i = 0; i < count; ++i) list->Add(item);
  return list;
}

// The best of a few runs, in milliseconds.
double BestMs(const TJSONlist& List, std::size_t& Length, int Runs) {
  double best = 1e300;
  for (int r = 0; r < Runs; ++r) {
    const double start = NowMs();
    const AnsiString text = List.Text();
    const double ms = NowMs() - start;
    Length = static_cast<std::size_t>(text.Length());
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 64;
  std::printf("%8s %12s %12s %12s\n", "MB", "bytes", "ms", "ms per MB");
  for (int kilobytes = 256; kilobytes <= largest * 1024; kilobytes *= 2) {
    const std::unique_ptr<TJSONlist> list = MakeList(kilobytes);
    std::size_t length = 0;
    const double ms = BestMs(*list, length, kilobytes > 16 * 1024 ? 1 : 5);
    std::printf("%8.2f %12zu %12.2f %12.2f\n", kilobytes / 1024.0, length, ms, ms * (1 << 20) / static_cast<double>(length));
  }
  return 0;
}
