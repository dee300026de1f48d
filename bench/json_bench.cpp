// Parse and write speed of the JSON library against RapidJSON, Boost.JSON and nlohmann::json on
// the standard documents, and FastInt64ToStr against std::to_chars. The documents lie in
// bench/data (scripts/bench fetches them), or in the folder named by PEL_BENCH_DATA.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sstream>
#include <string>
#include <vector>

#include "FastInt64.h"
#include "JSON.h"

namespace {

const char* const kDocuments[] = {"citm_catalog.json", "canada.json", "twitter.json"};

// Returns the whole file as bytes, or an empty string when it cannot be opened. The environment
// variable, when set, replaces the PEL_BENCH_DATA folder built in. Register skips an empty result,
// so an empty file is skipped too.
std::string ReadDocument(const std::string& name) {
  const char* dir = std::getenv("PEL_BENCH_DATA");
  std::ifstream in(std::string(dir ? dir : PEL_BENCH_DATA) + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each function measures one library on one document; the text is the document's bytes.
void ParseOurs(benchmark::State& state, const std::string& text) {
  // The tree is parsed afresh and freed in every iteration, so the timed work includes freeing it.
  for (auto _ : state) {
    std::unique_ptr<TJSONarray> root = ParseJSON(text.c_str());
    benchmark::DoNotOptimize(root.get());
  }
}

void WriteOurs(benchmark::State& state, const std::string& text) {
  // Parsed once, outside the timed loop, so that only writing the text is measured.
  std::unique_ptr<TJSONarray> root = ParseJSON(text.c_str());
  for (auto _ : state) {
    AnsiString out = root->Text();
    benchmark::DoNotOptimize(out.c_str());
  }
}

void ParseRapid(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Built inside the loop, like the other libraries' values, so each parse starts from an empty
    // document.
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    benchmark::DoNotOptimize(doc.IsObject());
  }
}

void WriteRapid(benchmark::State& state, const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  for (auto _ : state) {
    // A fresh buffer each iteration, so its growth is timed, as the other writers build a new
    // string each time.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
}

void ParseBoost(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    boost::json::value value = boost::json::parse(text);
    benchmark::DoNotOptimize(value.is_object());
  }
}

void WriteBoost(benchmark::State& state, const std::string& text) {
  boost::json::value value = boost::json::parse(text);
  for (auto _ : state) {
    std::string out = boost::json::serialize(value);
    benchmark::DoNotOptimize(out.data());
  }
}

void ParseNlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.is_object());
  }
}

void WriteNlohmann(benchmark::State& state, const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out.data());
  }
}

// Integers as a writer meets them: every length from 1 to 19 digits and both signs, or one
// length throughout (the target string then keeps its buffer).
std::vector<int64_t> SampleIntegers(bool mixedLengths) {
  // The fixed seed gives the same values on every run, so separate runs compare.
  std::mt19937_64 random(42);
  std::vector<int64_t> values;
  for (int i = 0; i < 4096; ++i) {
    // In mixed mode, i % 19 cycles the lengths from 1 to 19 digits.
    const int digits = mixedLengths ? 1 + i % 19 : 12;
    int64_t low = 1;
    // low becomes 10 to the power digits - 1; for example, 3 digits gives low 100.
    for (int d = 1; d < digits; ++d) low *= 10;
    // Adds a random offset below 9 * low; with low 100 the value falls between 100 and 999.
    const int64_t value = low + static_cast<int64_t>(random() % static_cast<uint64_t>(9 * low));
    // Odd i are negated in mixed mode. 19 is odd, so over the 4096 values each length appears with
    // both signs.
    values.push_back(mixedLengths && i % 2 ? -value : value);
  }
  return values;
}

void IntFastInt64ToStr(benchmark::State& state, bool mixedLengths) {
  const std::vector<int64_t> values = SampleIntegers(mixedLengths);
  // One string serves every call, so with same-length values its buffer is reused rather than
  // reallocated.
  AnsiString text;
  for (auto _ : state) {
    for (int64_t v : values) {
      FastInt64ToStr(v, text);
      benchmark::DoNotOptimize(text.c_str());
    }
  }
  // Counts every converted integer, so the rate is reported per integer rather than per pass.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

void IntToChars(benchmark::State& state, bool mixedLengths) {
  const std::vector<int64_t> values = SampleIntegers(mixedLengths);
  // The longest int64 text is 20 characters, with the sign, so 24 bytes leaves room for the
  // terminator.
  char text[24];
  for (auto _ : state) {
    for (int64_t v : values) {
      auto end = std::to_chars(text, text + sizeof text, v).ptr;
      *end = 0;
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

void Register() {
  using Measure = void (*)(benchmark::State&, const std::string&);
  struct Library {
    const char* name;
    Measure parse;
    Measure write;
  };
  static const Library libraries[] = {
      {"ours", ParseOurs, WriteOurs},
      {"rapidjson", ParseRapid, WriteRapid},
      {"boost", ParseBoost, WriteBoost},
      {"nlohmann", ParseNlohmann, WriteNlohmann},
  };
  // The registered lambdas hold references into this vector and run after Register returns, so it
  // is static. Reserving one slot per document keeps push_back from reallocating and moving
  // strings already referenced.
  static std::vector<std::string> texts;
  texts.reserve(std::size(kDocuments));
  for (const char* document : kDocuments) {
    texts.push_back(ReadDocument(document));
    const std::string& text = texts.back();
    if (text.empty()) continue;
    for (const Library& library : libraries) {
      for (const auto& step : {std::pair{"parse", library.parse}, std::pair{"write", library.write}}) {
        const Measure measure = step.second;
        // The row name is step/document/library, for example parse/canada.json/rapidjson.
        benchmark::RegisterBenchmark((std::string(step.first) + "/" + document + "/" + library.name).c_str(),
                                     [measure, &text](benchmark::State& state) {
                                       measure(state, text);
                                       // Bytes per iteration are the document's size, so the
                                       // library can report throughput against it.
                                       state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (bool mixed : {false, true}) {
    const std::string prefix = mixed ? "int64/mixed-length/" : "int64/same-length/";
    benchmark::RegisterBenchmark((prefix + "FastInt64ToStr").c_str(), IntFastInt64ToStr, mixed);
    benchmark::RegisterBenchmark((prefix + "to_chars").c_str(), IntToChars, mixed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Rows are registered before Initialize, so a command-line filter applied by
  // RunSpecifiedBenchmarks sees all of them.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
