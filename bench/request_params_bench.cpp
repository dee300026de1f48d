// Time to collect the parameters of one large query, as the scheme handler does on the engine's IO
// thread while every other load waits: pieces "k<i>=v" joined by "&", from 12,500 to 200,000
// pieces (up to about 1.6 MB). Windows only (the collection lives in Pellisor); run it under Wine:
//   scripts/wine-run build/win64/bin/request_params_bench.exe [largest piece count]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BestOf.h"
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

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::printf("%10s %10s %12s %14s\n", "pieces", "bytes", "ms", "ns per byte");
  for (int pieces = 12500; pieces <= largest; pieces *= 2) {
    const std::string query = Query(pieces);
    const AnsiString text{std::string_view(query)};
    const double ms = BestMs(pieces > 50000 ? 1 : 3, [&] {
      TStringList params;
      ParseRequestParams(&params, text);
      if (params.Count() != pieces) std::printf("wrong count %d, expected %d\n", params.Count(), pieces);
    });
    std::printf("%10d %10zu %12.1f %14.2f\n", pieces, query.size(), ms, ms * 1e6 / static_cast<double>(query.size()));
  }
  return 0;
}
