// link_bench: round trips over the host link, through the real Pellisor.exe and over the bare pipe
// and events with nothing behind them (the floor), in one run. The rows run in blocks, taking turns,
// so that a busy spell of the machine falls on every row alike and the ratios hold.
// Then, in a table of their own, messages with large bodies that the host writes in pieces of 64 KiB,
// at once or making each piece first, read by Pellisor's reader against a blocking reader on the
// bare pipe (their floor).
//   link_bench [--trips N] [--block N] [--large-trips N] [--no-debugger] [--rows a1,c2,l16,m64,...]
//              [--pellisor PATH] [--compare PATH]...
//     --trips: timed trips a row (2000); --block: trips a row runs before the next takes its turn
//     (100); --large-trips: timed trips of each large-body row (20), which take turns trip by trip;
//     --no-debugger: leave out the rows of Pellisor under the debugging API; --rows: only these
//     rows (and their floors); --pellisor: another build's Pellisor.exe (with its DLLs beside it);
//     --compare: one more Pellisor.exe whose rows a1 to c2 run in turn with the others, to measure
//     a change in one run
//   link_bench --echo SUFFIX [--split] [--hop] [--traces N] [--host-link]   the echo end, started by
//     the bench itself
#include <windows.h>

#include <thread>  // brings std::chrono; <chrono> itself cannot be compiled for code page 936
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostSim.h"
#include "RawLink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStart = 90s;  // a cold Wine start of Pellisor and its engine is slow
constexpr auto kTrip = 10s;

struct TSettings {
  int Trips = 2000;
  int Block = 100;
  int LargeTrips = 20;
  bool Debugger = true;  // also time Pellisor run under the debugging API
  std::vector<std::string> Only;  // run only the rows with these tags ("b", "a1", ...); empty: all
  std::string Pellisor;           // empty: Pellisor.exe beside the bench
  std::vector<std::string> Compare;  // further Pellisor.exe files, timed beside it
};

std::string Page(int n) {
  return "<html><head><title>bench " + std::to_string(n) + "</title></head><body><p>link bench</p></body></html>";
}

// A URL as Pellisor's JSON writer writes it into a load end: "/" as "\/".
std::string Json(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

// Whether a message is the load end of url.
std::function<bool(const THostMessage&)> IsLoadEndOf(const std::string& url) {
  const std::string frame = "\"frameUrl\":\"" + Json(url) + "\"";
  return [frame](const THostMessage& m) { return m.Cmd == CMD_LOAD_END && m.Body.find(frame) != std::string::npos; };
}

// ---- rows

struct TRow {
  std::string Name;
  std::function<void(int n)> Trip;  // one timed trip; throws when it fails
  std::function<void()> AfterBlock;  // untimed: checks the block and catches up with the link
  std::vector<double> Us;
};

// The echo end of the floor in a child process, with the server end that talks to it.
struct TRawPeer {
  std::unique_ptr<TRawServer> Server;
  TChildProcess Child;
};

std::unique_ptr<TRawPeer> StartRawPeer(const std::string& suffix, const TEchoModel& model, bool readerThread = false) {
  auto peer = std::make_unique<TRawPeer>();
  peer->Server = std::make_unique<TRawServer>(suffix, readerThread);
  peer->Child.Start(ProgramFolder() + "link_bench.exe", EchoArguments(suffix, model), ProgramFolder(), false);
  peer->Server->WaitForClient(30000);
  return peer;
}

// THostLink, the host library's link, answered by an echo end.
struct TLibraryPeer {
  TTranscript Transcript;
  std::unique_ptr<THostLink> Link;
  TChildProcess Child;
  size_t Mark = 0;
};

std::unique_ptr<TLibraryPeer> StartLibraryPeer(const std::string& suffix, const TEchoModel& model) {
  auto peer = std::make_unique<TLibraryPeer>();
  peer->Link = std::make_unique<THostLink>(suffix, peer->Transcript);
  peer->Child.Start(ProgramFolder() + "link_bench.exe", EchoArguments(suffix, model), ProgramFolder(), false);
  return peer;
}

// A real Pellisor with a page loaded, so that scripts can run.
std::unique_ptr<THostSim> StartPellisor(const std::string& path, bool debug) {
  THostSimOptions options;
  options.PellisorPath = path;
  options.Debug = debug;
  auto sim = std::make_unique<THostSim>(options);
  sim->Link()->SetSchemeAnswer([](const std::string& url) {
    const size_t n = url.find("?n=");
    return HtmlSchemeReply(Page(n == std::string::npos ? 0 : std::atoi(url.c_str() + n + 3)));
  });
  sim->Start();
  if (!sim->WaitForFormHandle(kStart)) throw std::runtime_error("Pellisor did not start:\n" + sim->Report());
  const std::string url = "data:text/html;base64," + Base64Encode(Page(0));
  sim->Link()->Send(CMD_LOAD_URL, url);
  if (!sim->Link()->WaitForMatch(IsLoadEndOf(url), kStart)) throw std::runtime_error("no first page:\n" + sim->Report());
  return sim;
}

const std::string& SchemeReplyBody() {
  static const std::string body = HtmlSchemeReply(Page(0));
  return body;
}

// A body of size bytes.
const std::string& LargeBody(size_t size) {
  static std::map<size_t, std::string> bodies;
  auto [at, added] = bodies.try_emplace(size);
  if (added) at->second.assign(size, 'x');
  return at->second;
}

TRow RawRow(const std::string& name, TRawPeer& peer, const std::string& body = SchemeReplyBody(),
            double pieceWorkUs = 0) {
  return {name, [&peer, &body, pieceWorkUs](int) {
            if (peer.Server->Trip(CMD_SCHEME_REPLY, body, pieceWorkUs) != CMD_SCHEME_ACK)
              throw std::runtime_error("the echo end answered with another command");
          }, {}, {}};
}

// A -1 sent through the host library, answered by 8. The wait counts messages, so anything else
// that comes in meanwhile would end a trip early: each block is checked afterwards.
TRow AckRow(const std::string& name, THostLink& link, size_t& mark) {
  struct TBlock {
    size_t From = 0;
    bool Open = false;
  };
  auto block = std::make_shared<TBlock>();
  auto trip = [&link, &mark, block](int) {
    if (!block->Open) *block = {mark, true};
    link.Send(CMD_SCHEME_REPLY, SchemeReplyBody());
    if (!link.WaitForCount(++mark, kTrip)) throw std::runtime_error("no 8 after a -1");
  };
  auto check = [&link, &mark, block, name] {
    const auto received = link.Received();
    std::string others;
    for (size_t i = block->From; i < received.size(); ++i)
      if (received[i].Cmd != CMD_SCHEME_ACK) others += " " + std::to_string(received[i].Cmd);
    if (!others.empty() || received.size() != mark)
      std::fprintf(stderr, "\n%s: other messages came in (commands%s); that block's times are off\n", name.c_str(),
                   others.c_str());
    mark = received.size();
    block->Open = false;
  };
  return {name, trip, check, {}};
}

void CatchUp(THostLink& link, size_t& mark) { mark = link.Received().size(); }

TRow ScriptRow(const std::string& name, THostLink& link, size_t& mark) {
  auto trip = [&link, &mark](int n) {
    const std::string expected = "[\"b\"," + std::to_string(n) + "]";
    link.Send(CMD_EXECUTE_JS, "{\"code\":\"native_function(\\\"b\\\", " + std::to_string(n) +
                                  ")\",\"scriptUrl\":\"\",\"startLine\":\"1\"}");
    if (!link.WaitForMatch([&](const THostMessage& m) { return m.Cmd == CMD_NATIVE_CALL && m.Body == expected; }, kTrip,
                           mark))
      throw std::runtime_error("no 9 for " + expected);
  };
  return {name, trip, [&link, &mark] { CatchUp(link, mark); }, {}};
}

// Command 6 with url(n), timed to the load end of that URL.
TRow PageRow(const std::string& name, THostLink& link, size_t& mark, std::function<std::string(int)> url) {
  auto trip = [&link, &mark, url](int n) {
    const std::string u = url(n);
    link.Send(CMD_LOAD_URL, u);
    if (!link.WaitForMatch(IsLoadEndOf(u), kTrip, mark)) throw std::runtime_error("no load end of " + u);
  };
  return {name, trip, [&link, &mark] { CatchUp(link, mark); }, {}};
}

// A Pellisor with the count of messages the rows have seen from it.
struct TPellisorRun {
  std::unique_ptr<THostSim> Sim;
  size_t Mark = 0;
};

std::unique_ptr<TPellisorRun> StartPellisorRun(const std::string& path, bool debug) {
  auto run = std::make_unique<TPellisorRun>();
  run->Sim = StartPellisor(path, debug);
  run->Mark = run->Sim->Link()->Received().size();
  return run;
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// label follows the name of each row: which Pellisor it times, when several are compared.
void AddPellisorRows(std::vector<TRow>& rows, TPellisorRun& run, const std::string& label) {
  THostLink& link = *run.Sim->Link();
  rows.push_back(AckRow("(a1) Pellisor -1 -> 8" + label, link, run.Mark));
  rows.push_back(ScriptRow("(a2) Pellisor 7 native_function -> 9" + label, link, run.Mark));
  rows.push_back(PageRow("(c1) Pellisor data: page 6 -> 10" + label, link, run.Mark, [](int n) {
    return "data:text/html;base64," + Base64Encode(Page(n));
  }));
  rows.push_back(PageRow("(c2) Pellisor vexal: page 6 -> 1 -> -1 -> 8 -> event -> 10" + label, link, run.Mark,
                         [](int n) { return "vexal://app/bench.html?n=" + std::to_string(n); }));
}

// ---- runs and the table

void RunRows(std::vector<TRow>& rows, int trips, int blockSize) {
  int n = 1;
  const int blocks = (trips + blockSize - 1) / blockSize;
  for (int block = -1; block < blocks; ++block) {  // block -1 warms up and is not kept
    for (size_t k = 0; k < rows.size(); ++k) {
      TRow& row = rows[(k + static_cast<size_t>(block + 1)) % rows.size()];  // a new row leads each round
      for (int i = 0; i < blockSize; ++i, ++n) {
        const auto start = Clock::now();
        row.Trip(n);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (block >= 0) row.Us.push_back(us);
      }
      if (row.AfterBlock) row.AfterBlock();
    }
    std::fprintf(stderr, "\rround %d of %d", block + 1, blocks);
  }
  std::fprintf(stderr, "\n");
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[i];
}

const TRow* Find(const std::vector<TRow>& rows, const std::string& tag) {
  for (const TRow& row : rows)
    if (row.Name.rfind(tag, 0) == 0) return &row;
  return nullptr;
}

void PrintTable(const std::vector<TRow>& rows) {
  const TRow& floor = *Find(rows, "(b)");
  const double floor50 = Percentile(floor.Us, 0.50), floor99 = Percentile(floor.Us, 0.99);
  int width = 10;
  for (const TRow& row : rows) width = std::max(width, static_cast<int>(row.Name.size()));
  std::printf("%-*s %9s %9s %9s %6s %8s %8s\n", width, "round trip", "p50 us", "p90 us", "p99 us", "trips", "p50/(b)",
              "p99/(b)");
  for (const TRow& row : rows) {
    const double p50 = Percentile(row.Us, 0.50), p99 = Percentile(row.Us, 0.99);
    std::printf("%-*s %9.1f %9.1f %9.1f %6zu %7.2fx %7.2fx\n", width, row.Name.c_str(), p50, Percentile(row.Us, 0.90),
                p99, row.Us.size(), p50 / floor50, p99 / floor99);
  }

  std::printf("\ngoals\n");
  for (const char* tag : {"(a1)", "(a2)"}) {
    const TRow* row = Find(rows, tag);
    if (!row) continue;
    const double ratio = Percentile(row->Us, 0.50) / floor50;
    std::printf("  %s / (b) at p50: %.2fx (goal: at most 1.5x) %s\n", tag, ratio, ratio <= 1.5 ? "met" : "NOT MET");
  }
  const TRow* host = Find(rows, "(c2)");
  const TRow* data = Find(rows, "(c1)");
  const TRow* ack = Find(rows, "(a1)");
  if (!host || !data || !ack) return;
  for (double p : {0.50, 0.99}) {
    const double budget = Percentile(data->Us, p) + Percentile(ack->Us, p);
    const double took = Percentile(host->Us, p);
    std::printf("  (c2) host page at p%.0f: %.1f us; (c1) data page + (a1) link trip: %.1f us; %+.1f us %s\n", p * 100,
                took, budget, took - budget, took <= budget ? "met" : "NOT MET");
  }
}

// A row's trips against its floor's, round by round: the trips of one round ran one after the
// other, so that a busy spell of the machine falls on both. The median of these ratios.
double PairedRatio(const TRow& row, const TRow& floor) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(row.Us.size(), floor.Us.size()); ++i) ratios.push_back(row.Us[i] / floor.Us[i]);
  return Percentile(ratios, 0.50);
}

// The large-body rows in milliseconds, each with its ratios to its floor.
void PrintLargeTable(const std::vector<TRow>& rows) {
  const std::pair<std::string, std::string> pairs[] = {  // row, floor
      {"(l16)", "(l16f)"}, {"(l64)", "(l64f)"}, {"(m16)", "(m16f)"}, {"(m64)", "(m64f)"}};
  auto floorOf = [&](const TRow& row) -> const TRow* {
    for (const auto& [tag, floor] : pairs)
      if (row.Name.rfind(tag, 0) == 0) return Find(rows, floor);
    return nullptr;
  };
  int width = 10;
  for (const TRow& row : rows) width = std::max(width, static_cast<int>(row.Name.size()));
  std::printf("\n%-*s %9s %9s %9s %6s %10s %10s\n", width, "large body, -1 -> 8", "p50 ms", "p90 ms", "max ms", "trips",
              "p50/floor", "paired");
  for (const TRow& row : rows) {
    std::printf("%-*s %9.1f %9.1f %9.1f %6zu", width, row.Name.c_str(), Percentile(row.Us, 0.50) / 1000,
                Percentile(row.Us, 0.90) / 1000, Percentile(row.Us, 1.0) / 1000, row.Us.size());
    if (const TRow* floor = floorOf(row))
      std::printf(" %9.2fx %9.2fx", Percentile(row.Us, 0.50) / Percentile(floor->Us, 0.50), PairedRatio(row, *floor));
    std::printf("\n");
  }
  std::printf("\ngoals\n");
  for (const char* tag : {"(l16)", "(l64)", "(m16)", "(m64)"}) {
    const TRow* row = Find(rows, tag);
    const TRow* floor = row ? floorOf(*row) : nullptr;
    if (!row || !floor) continue;
    const double ratio = PairedRatio(*row, *floor);
    std::printf("  %s / its floor, paired by round: %.2fx (goal: at most 1.1x) %s\n", tag, ratio,
                ratio <= 1.1 ? "met" : "NOT MET");
  }
}

std::vector<std::string> SplitTags(const std::string& list) {
  std::vector<std::string> tags;
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) tags.push_back("(" + list.substr(at, comma - at) + ")");
    at = comma + 1;
  }
  return tags;
}

void PrintPollCount(const THostLink& link, const std::string& peer) {
  std::printf("host library with %s: %zu messages in, %d read after the 100 ms poll rather than a signal\n",
              peer.c_str(), link.Received().size(), link.UnsignalledMessages());
}

TSettings ParseSettings(int argc, char** argv) {
  TSettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trips" && i + 1 < argc) settings.Trips = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--block" && i + 1 < argc) settings.Block = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--large-trips" && i + 1 < argc) settings.LargeTrips = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--no-debugger") settings.Debugger = false;
    else if (arg == "--rows" && i + 1 < argc) settings.Only = SplitTags(argv[++i]);
    else if (arg == "--pellisor" && i + 1 < argc) settings.Pellisor = argv[++i];
    else if (arg == "--compare" && i + 1 < argc) settings.Compare.push_back(argv[++i]);
    else throw std::runtime_error("unknown argument " + arg);
  }
  return settings;
}

// The round trips of small messages, through Pellisor and the steps from the floor to it.
void RunSmallRows(const TSettings& settings, const std::string& tag) {
  TEchoModel bare, split{true}, hop{true, true}, pellisorLike{true, true, 7}, hopOnly{false, true};
  auto floor = StartRawPeer(tag + "floor", bare);
  auto floorReader = StartRawPeer(tag + "reader", bare, true);
  auto floorSplit = StartRawPeer(tag + "split", split);
  auto floorHop = StartRawPeer(tag + "hop", hop);
  auto floorModel = StartRawPeer(tag + "model", pellisorLike);
  auto library = StartLibraryPeer(tag + "lib", bare);
  auto libraryHop = StartLibraryPeer(tag + "libhop", hopOnly);
  auto libraryModel = StartLibraryPeer(tag + "libmodel", pellisorLike);
  std::fprintf(stderr, "starting Pellisor\n");
  std::vector<std::unique_ptr<TPellisorRun>> pellisors;
  pellisors.push_back(StartPellisorRun(settings.Pellisor, false));
  for (const std::string& path : settings.Compare) pellisors.push_back(StartPellisorRun(path, false));
  if (settings.Debugger) pellisors.push_back(StartPellisorRun(settings.Pellisor, true));

  std::vector<TRow> rows;
  rows.push_back(RawRow("(b)  floor: -1 -> 8, bare pipe and events, bare echo", *floor));
  rows.push_back(RawRow("(p0) floor, the server reads on a thread of its own (condvar)", *floorReader));
  rows.push_back(RawRow("(p1) floor, echo writes cmd, length, body apart (3 writes)", *floorSplit));
  rows.push_back(RawRow("(p2) p1 + echo answers on its main thread (Synchronize hop)", *floorHop));
  rows.push_back(RawRow("(p3) p2 + 7 OutputDebugStringA per trip, no debugger", *floorModel));
  rows.push_back(AckRow("(p4) host library (THostLink) -1 -> 8, bare echo", *library->Link, library->Mark));
  rows.push_back(AckRow("(p5) host library -1 -> 8, echo: one write, the hop, no traces", *libraryHop->Link,
                        libraryHop->Mark));
  rows.push_back(AckRow("(p6) host library -1 -> 8, echo as p3", *libraryModel->Link, libraryModel->Mark));
  for (auto& run : pellisors) {
    if (run->Sim->Options().Debug) {
      rows.push_back(AckRow("(d1) a1 under the debugger", *run->Sim->Link(), run->Mark));
      rows.push_back(ScriptRow("(d2) a2 under the debugger", *run->Sim->Link(), run->Mark));
    } else {
      const bool first = run.get() == pellisors.front().get();
      AddPellisorRows(rows, *run, first ? "" : "  " + FileName(run->Sim->Options().PellisorPath));
    }
  }
  // The rows that time the same trip stand together, in the order of their first one.
  std::map<std::string, size_t> firstOfTag;
  for (size_t i = 0; i < rows.size(); ++i) firstOfTag.emplace(rows[i].Name.substr(0, 4), i);
  std::stable_sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) {
    return firstOfTag[a.Name.substr(0, 4)] < firstOfTag[b.Name.substr(0, 4)];
  });

  if (!settings.Only.empty()) {
    std::erase_if(rows, [&](const TRow& row) {
      return row.Name.rfind("(b)", 0) != 0 && std::none_of(settings.Only.begin(), settings.Only.end(), [&](auto& tag) {
        return row.Name.rfind(tag, 0) == 0;
      });
    });
  }
  RunRows(rows, settings.Trips, settings.Block);
  PrintTable(rows);
  // A message the host library picks up on its 100 ms poll instead of a client signal would show
  // as a trip of 100 ms; say how many there were.
  for (THostLink* link : {library->Link.get(), libraryHop->Link.get(), libraryModel->Link.get()})
    PrintPollCount(*link, "an echo end");
  for (auto& run : pellisors) PrintPollCount(*run->Sim->Link(), FileName(run->Sim->Options().PellisorPath));

  for (auto& run : pellisors) {
    if (auto form = run->Sim->WaitForFormHandle(0ms)) run->Sim->CloseForm(*form);
    run->Sim->Process().WaitExit(60s);
  }
}

bool IsLargeTag(const std::string& tag) { return tag.rfind("(l", 0) == 0 || tag.rfind("(m", 0) == 0; }

// Large bodies, the host writing them in pieces of 64 KiB: Pellisor's reader and, as its floor, a
// blocking reader, each in an echo end behind the bare server. The host has the body at hand (l),
// or makes each piece before it writes it (m), so that the reader often finds the pipe empty while
// the body is still coming. The rows take turns trip by trip.
void RunLargeRows(const TSettings& settings, const std::string& tag) {
  TEchoModel bare, hostLink;
  hostLink.HostLinkReader = true;
  auto floor = StartRawPeer(tag + "large", bare);
  auto reader = StartRawPeer(tag + "hostlink", hostLink);
  const std::string& mib16 = LargeBody(16 << 20);
  const std::string& mib64 = LargeBody(64 << 20);
  std::vector<TRow> rows;
  rows.push_back(RawRow("(l16f) floor: 16 MiB, bare pipe and events, echo with blocking reads", *floor, mib16));
  rows.push_back(RawRow("(l16)  16 MiB read by Pellisor's reader (UnitHostLink), bare server", *reader, mib16));
  rows.push_back(RawRow("(l64f) floor: 64 MiB, as l16f", *floor, mib64));
  rows.push_back(RawRow("(l64)  64 MiB, as l16", *reader, mib64));
  constexpr double kPieceWorkUs = 250;
  rows.push_back(RawRow("(m16f) floor: as l16f, the host taking 0.25 ms to make each piece", *floor, mib16, kPieceWorkUs));
  rows.push_back(RawRow("(m16)  as l16, the host taking 0.25 ms to make each piece", *reader, mib16, kPieceWorkUs));
  rows.push_back(RawRow("(m64f) floor: as l64f, the host as m16f", *floor, mib64, kPieceWorkUs));
  rows.push_back(RawRow("(m64)  as l64, the host as m16", *reader, mib64, kPieceWorkUs));
  if (!settings.Only.empty()) {
    // A row named runs with its floor.
    std::erase_if(rows, [&](const TRow& row) {
      return std::none_of(settings.Only.begin(), settings.Only.end(), [&](const std::string& only) {
        return row.Name.rfind(only.substr(0, only.size() - 1), 0) == 0;
      });
    });
  }
  RunRows(rows, settings.LargeTrips, 1);
  PrintLargeTable(rows);
}

int RunBench(const TSettings& settings) {
  const std::string tag = "lb" + std::to_string(GetCurrentProcessId()) + "_";
  const auto& only = settings.Only;
  if (only.empty() || !std::all_of(only.begin(), only.end(), IsLargeTag)) RunSmallRows(settings, tag);
  if (only.empty() || std::any_of(only.begin(), only.end(), IsLargeTag)) RunLargeRows(settings, tag);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (IsEchoCommandLine(argc, argv)) return RunEcho(argc, argv);
  try {
    return RunBench(ParseSettings(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "link_bench: %s\n", e.what());
    return 1;
  }
}
