// Time to collect the parameters of one large query, as the scheme handler does on the engine's IO
// thread while every other load waits: pieces "k<i>=v" joined by "&", from 12,500 to 200,000
// pieces (up to about 1.6 MB). Windows only (the collection lives in Pellisor); run it under Wine:
//   scripts/wine-run build/win64/bin/request_params_bench.exe [largest piece count]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AnsiString.h"
#include "Classes.h"
#include "RequestParams.h"

namespace {

std::string Query(int pieces) {
  std::string query;
  for (int i = 0; i < pieces; ++i) {
    if (i) query += '&';
    query += "k" + std::to_string(i) + "=v";
  }
  return query;
}

// The best of a few runs, in milliseconds.
double BestMs(const AnsiString& query, int expected, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    TStringList params;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    ParseRequestParams(&params, query);
    QueryPerformanceCounter(&end);
    if (params.Count() != expected) std::printf("wrong count %d, expected %d\n", params.Count(), expected);
    best = std::min(best, 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                              static_cast<double>(frequency.QuadPart));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::printf("%10s %10s %12s %14s\n", "pieces", "bytes", "ms", "ns per byte");
  for (int pieces = 12500; pieces <= largest; pieces *= 2) {
    const std::string query = Query(pieces);
    const double ms = BestMs(AnsiString(std::string_view(query)), pieces, pieces > 50000 ? 1 : 3);
    std::printf("%10d %10zu %12.1f %14.2f\n", pieces, query.size(), ms, ms * 1e6 / static_cast<double>(query.size()));
  }
  return 0;
}
