// Time to write the Text of large trees, from 1/4 MB up to 64 MB of text: the time per MB should
// stay flat as the text grows. A plain timed program, portable; run it under Wine for the Windows heap:
//   scripts/bench --long-texts        (or: scripts/wine-run build/win64/bin/json_writer_bench.exe [largest MB])
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BestOf.h"
#include "JSON.h"

namespace {

// A list of strings of 1000 letters whose text is about Kilobytes KB.
std::unique_ptr<TJSONlist> MakeList(int Kilobytes) {
  auto list = std::make_unique<TJSONlist>();
  const AnsiString item(std::string(1000, 'w'));
  const int count = Kilobytes * (1 << 10) / 1003;
  for (int i = 0; i < count; ++i) list->Add(item);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 64;
  std::printf("%8s %12s %12s %12s\n", "MB", "bytes", "ms", "ms per MB");
  for (int kilobytes = 256; kilobytes <= largest * 1024; kilobytes *= 2) {
    const std::unique_ptr<TJSONlist> list = MakeList(kilobytes);
    std::size_t length = 0;
    const double ms =
        BestMs(kilobytes > 16 * 1024 ? 1 : 5, [&] { length = static_cast<std::size_t>(list->Text().Length()); });
    std::printf("%8.2f %12zu %12.2f %12.2f\n", kilobytes / 1024.0, length, ms, ms * (1 << 20) / static_cast<double>(length));
  }
  return 0;
}
