// Fuzz target of the JSON library. Each input is used twice:
// - as text for ParseJSON: it either gives a tree whose Text parses again to the same Text, or
//   raises TJSONError or the conversion error of a number;
// - as a program that builds a tree through the node API (strings and names of any bytes, integers,
//   floats of any bit pattern, nested lists and objects, replaced items): its Text, when it holds
//   no NAN or INF token, parses again to the same Text; a tree nested too deeply is refused with
//   the writer's own message.
// Anything else (another exception, a crash, a leak, a sanitizer report) is a finding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JSON.h"

namespace {

[[noreturn]] void Fail(const char* what, const AnsiString& text) {
  std::fprintf(stderr, "json_fuzz: %s\nText: %.*s\n", what, text.Length(), text.c_str());
  std::abort();
}

// The writer writes non-finite floats as NAN, INF and -INF, which no parser reads: the only
// capital letters outside strings of a written text.
bool HasNonFiniteToken(const AnsiString& text) {
  bool inString = false;
  for (const char* p = text.c_str(); *p; ++p) {
    if (inString) {
      if (*p == '\\')
        ++p;
      else if (*p == '"')
        inString = false;
    } else if (*p == '"') {
      inString = true;
    } else if (*p == 'N' || *p == 'I') {
      return true;
    }
  }
  return false;
}

// The text of a tree must read back into a tree with the same text.
void CheckReadsBack(const AnsiString& text) {
  std::unique_ptr<TJSONarray> again;
  try {
    again = ParseJSON(text.c_str());
  } catch (const Exception& e) {
    Fail(e.what(), text);
  }
  if (!again) Fail("written text parsed to nothing", text);
  if (again->Text() != text) Fail("written text changed when parsed again", text);
}

void FuzzParser(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TJSONarray> root;
  try {
    root = ParseJSON(text.c_str());
  } catch (const TJSONError&) {
    return;
  } catch (const EConvertError&) {
    return;
  }
  if (root) CheckReadsBack(root->Text());
}

// Reads the build program: each operation is one byte, followed by its operands.
class TTreeBuilder {
 public:
  TTreeBuilder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  std::unique_ptr<TJSONarray> Build() {
    auto root = Take<uint8_t>() & 1 ? std::unique_ptr<TJSONarray>(new TJSONobject) : std::unique_ptr<TJSONarray>(new TJSONlist);
    open_.push_back(root.get());
    while (p_ < end_) Step();
    return root;
  }

 private:
  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof(T), static_cast<size_t>(end_ - p_));
    std::memcpy(&value, p_, n);
    p_ += n;
    return value;
  }

  // A length byte and that many bytes (fewer at the end of the input), any byte values.
  AnsiString TakeText() {
    const size_t n = std::min(static_cast<size_t>(Take<uint8_t>()), static_cast<size_t>(end_ - p_));
    AnsiString text(std::string_view(reinterpret_cast<const char*>(p_), n));
    p_ += n;
    return text;
  }

  std::unique_ptr<TJSONbase> Leaf(uint8_t kind, TJSONarray* parent) {
    auto node = std::make_unique<TJSONbase>(parent);
    switch (kind % 8) {
      case 0:
        break;  // null
      case 1:
        node->SetValue(Variant(static_cast<bool>(Take<uint8_t>() & 1)));
        break;
      case 2:
        node->SetValue(Variant(Take<int64_t>()));
        break;
      case 3:
        node->SetValue(Variant(Take<double>()));  // any bit pattern: NaNs, infinities, subnormals
        break;
      case 4:
        node->SetValue(Variant::FromSingle(Take<float>()));
        break;
      case 5:
        node->SetValue(Variant::FromCurrency(Take<int64_t>()));
        break;
      case 6:
        node->SetValue(Variant::FromInt16(Take<int16_t>()));
        break;
      default:
        node->SetValue(Variant(TakeText()));
        break;
    }
    return node;
  }

  // Stores Item in the innermost open container: appended, or in place of an item.
  void Store(std::unique_ptr<TJSONbase> item, uint8_t how) {
    TJSONarray* into = open_.back();
    auto* object = dynamic_cast<TJSONobject*>(into);
    const bool replace = (how & 0x80) && into->Count() > 0;
    if (object) {
      AnsiString name = TakeText();
      if (name.IsEmpty()) name = "n";
      if (replace)
        object->SetItemByName(name, std::move(item));
      else
        object->Add(name, std::move(item));
    } else if (replace) {
      into->SetItem((how & 0x7F) % into->Count(), std::move(item));
    } else {
      static_cast<TJSONlist*>(into)->Add(std::move(item));
    }
  }

  void Step() {
    const uint8_t op = Take<uint8_t>();
    TJSONarray* into = open_.back();
    switch (op % 4) {
      case 0:
      case 1:
        Store(Leaf(op >> 2, into), op);
        break;
      case 2: {
        // A new list or object, filled by the operations that follow until it is closed.
        std::unique_ptr<TJSONarray> inner;
        if (op & 4)
          inner.reset(new TJSONobject(into));
        else
          inner.reset(new TJSONlist(into));
        TJSONarray* raw = inner.get();
        Store(std::move(inner), op & 0x7F);
        open_.push_back(raw);
        break;
      }
      default:
        if (open_.size() > 1) open_.pop_back();
        break;
    }
  }

  const uint8_t* p_;
  const uint8_t* const end_;
  // The containers being filled, the innermost last; each belongs to the one before it.
  std::vector<TJSONarray*> open_;
};

void FuzzBuiltTree(const uint8_t* data, size_t size) {
  std::unique_ptr<TJSONarray> root = TTreeBuilder(data, size).Build();
  AnsiString text;
  try {
    text = root->Text();
  } catch (const TJSONError& e) {
    if (std::strcmp(e.what(), kSJSONTextTooDeep) == 0) return;
    Fail(e.what(), "(built tree)");
  }
  if (!HasNonFiniteToken(text)) CheckReadsBack(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzParser(data, size);
  FuzzBuiltTree(data, size);
  return 0;
}
