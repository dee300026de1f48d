// Fuzz target of ParseJSON: every input either gives a tree whose Text parses again to the same
// Text, or raises TJSONError or the conversion error of a number. Anything else (another
// exception, a crash, a leak, a sanitizer report) is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JSON.h"

namespace {

// The writer passes control bytes and zero bytes (decoded from \u escapes) through unescaped, and
// the parser refuses them: such a Text must be refused when read back.
bool HasRawControlByte(const AnsiString& text) {
  for (char c : text.View())
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

[[noreturn]] void Fail(const char* what, const AnsiString& text) {
  std::fprintf(stderr, "json_fuzz: %s\nText: %.*s\n", what, text.Length(), text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TJSONarray> root;
  try {
    root = ParseJSON(text.c_str());
  } catch (const TJSONError&) {
    return 0;
  } catch (const EConvertError&) {
    return 0;
  }
  if (!root) return 0;

  const AnsiString first = root->Text();
  const bool refusable = HasRawControlByte(first);
  std::unique_ptr<TJSONarray> again;
  try {
    again = ParseJSON(first.c_str());
  } catch (const TJSONError& e) {
    if (refusable) return 0;
    Fail(e.what(), first);
  }
  if (refusable) Fail("text with a raw control byte parsed again", first);
  if (!again) Fail("written text parsed to nothing", first);
  if (again->Text() != first) Fail("written text changed when parsed again", first);
  return 0;
}
