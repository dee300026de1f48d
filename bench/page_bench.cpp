// Time for the engine to read the text of a page that holds many ampersands, from 12,500 to
// 200,000 of them, as the frame that commits a load does: bare ampersands (no semicolon anywhere),
// named entities and numeric ones. The time per ampersand should stay flat. Windows only (the
// engine lives there); run it under Wine:
//   scripts/bench --long-texts        (or: scripts/wine-run build/win64/bin/page_bench.exe [largest count])
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "BestOf.h"
#include "CefPage.h"

namespace {

struct TPieceKind {
  const char* name;
  const char16_t* piece;  // repeated to make the page's text
};

constexpr TPieceKind kKinds[] = {
    {"bare &", u"a & b "},
    {"&amp;", u"a &amp; b "},
    {"&#20013;", u"a &#20013; b "},
};

ustring Page(const char16_t* Piece, int Count) {
  ustring page = u"<html><head><title>t</title></head><body><p>";
  for (int i = 0; i < Count; ++i) page += Piece;
  return page + u"</p></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::printf("%10s %10s %12s %12s %16s\n", "kind", "count", "chars", "ms", "ns per &");
  for (const TPieceKind& kind : kKinds) {
    for (int count = 12500; count <= largest; count *= 2) {
      const ustring html = Page(kind.piece, count);
      const double ms = BestMs(count > 50000 ? 1 : 3, [&] {
        if (ParsePage(html, u"text/html").text.empty()) std::printf("no text\n");
      });
      std::printf("%10s %10d %12zu %12.1f %16.1f\n", kind.name, count, html.size(), ms, ms * 1e6 / count);
    }
  }
  return 0;
}
