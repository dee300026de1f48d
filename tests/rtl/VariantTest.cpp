/*
 * Pins Variant's memory layout and ownership rules: a 16-bit tag at offset 0 and the payload at
 * offset 8, read directly through At. Each constructor and factory is checked for its tag, and
 * typed accessors refuse other tags with EVariantError. Copying differs by payload: eight-bit
 * strings share a counted buffer, wide strings and arrays are copied deeply, interfaces gain and
 * lose references, bare references copy the pointer, and typed references are copied as the value
 * they point at. Counted exposes a readable reference count for the interface cases.
 */
#include "Variant.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <unknwn.h>
#endif

namespace {

// The buffer of this constant is not reference counted; the copies below report a count of -1.
constexpr auto kConstant = MakeAnsiConst("constant");

// A counted interface whose count the tests can read.
#ifdef _WIN32
struct Counted : IUnknown {
  // The count starts at 1 for the object's own stack lifetime, so one Variant holding it makes 2.
  // Release only decrements and never deletes.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};
#else
// The same counted object over TVarInterface, returning -1 to refuse QueryInterface.
struct Counted : TVarInterface {
  unsigned long refs = 1;
  long QueryInterface(const void*, void** out) override {
    *out = nullptr;
    return -1;
  }
  unsigned long AddRef() override { return ++refs; }
  unsigned long Release() override { return --refs; }
};
#endif

// Reads a T at the given byte offset of the raw record through memcpy, so no alignment or aliasing
// rule is involved.
template <typename T>
T At(const Variant& v, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(v.Raw()) + offset, sizeof value);
  return value;
}

std::string VariantMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVariantError& e) {
    return e.Message().c_str();
  }
  return "(no exception)";
}

// The record is 24 bytes on 64-bit and 16 on 32-bit. Tag 11 stores true as -1 in 16 bits and false
// as 0. Tag 0x0100 stores the AnsiString's own character pointer rather than a copy.
TEST(Variant, SystemLayout) {
  EXPECT_EQ(sizeof(Variant), sizeof(void*) == 8 ? 24u : 16u);
  Variant i(int32_t{0x11223344});
  EXPECT_EQ(At<uint16_t>(i, 0), 3);
  EXPECT_EQ(At<int32_t>(i, 8), 0x11223344);
  Variant b(true);
  EXPECT_EQ(At<uint16_t>(b, 0), 11);
  EXPECT_EQ(At<int16_t>(b, 8), -1);
  EXPECT_EQ(At<int16_t>(Variant(false), 8), 0);
  AnsiString s("text");
  Variant a(s);
  EXPECT_EQ(At<uint16_t>(a, 0), 0x0100);
  EXPECT_EQ(At<const char*>(a, 8), s.RawChars());
}

// Variant(5LL) maps to the 64-bit tag 20, and short widens to the 32-bit tag 3 rather than
// FromInt16's tag 2. ByRef with a base type ORs 0x4000 with it, giving 0x4003 for varInteger.
TEST(Variant, TagsOfConstructorsAndFactories) {
  System::TObject target;
  struct Case {
    Variant value;
    uint16_t tag;
  } cases[] = {
      {Variant(), 0},          {Variant::Null(), 1},        {Variant::FromInt16(5), 2},
      {Variant(int32_t{5}), 3}, {Variant::FromSingle(1.5f), 4}, {Variant(1.5), 5},
      {Variant::FromCurrency(15000), 6}, {Variant::FromDate(1.0), 7}, {Variant(WideString(u"w")), 8},
      {Variant(true), 11},     {Variant::FromUInt8(7), 17},  {Variant(int64_t{5}), 20},
      {Variant("s"), 0x0100},  {Variant::ByRef(&target), 0x4000},
      {Variant::ByRef(varInteger, nullptr), 0x4003}, {Variant(5LL), 20}, {Variant(short{5}), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.VType(), c.tag);
}

// Currency 15000 reads as 1.5, a scale of 10000. Strings convert through the code page in both
// directions. A numeric string is not parsed, and a bool does not count as an integer.
TEST(Variant, AccessorsTestTheTag) {
  EXPECT_EQ(Variant::FromInt16(-5).AsInt64(), -5);
  EXPECT_EQ(Variant::FromUInt8(200).AsInt64(), 200);
  EXPECT_EQ(Variant::FromSingle(1.5f).AsDouble(), 1.5);
  EXPECT_EQ(Variant::FromCurrency(15000).AsDouble(), 1.5);
  EXPECT_EQ(Variant(int64_t{-7}).AsDouble(), -7.0);
  EXPECT_TRUE(Variant(true).AsBool());
  EXPECT_EQ(Variant(WideString(u"\u63D0\u793A")).AsAnsiString(), "\xCC\xE1\xCA\xBE");
  EXPECT_EQ(Variant("\xCC\xE1").AsWideString().View(), u"\u63D0");
  for (const auto& bad : {std::function<void()>([] { Variant(int32_t{1}).AsBool(); }),
                          std::function<void()>([] { Variant("12").AsInt64(); }),
                          std::function<void()>([] { Variant(true).AsInt64(); }),
                          std::function<void()>([] { Variant::FromDate(1).AsAnsiString(); }),
                          std::function<void()>([] { Variant(1.0).RefPointer(); })}) {
    EXPECT_EQ(VariantMessage(bad), "Invalid variant type conversion");
  }
}

// Constructing from s adds one reference and copying adds another. Clear resets the tag to 0 and
// drops its reference, and so does assigning an integer. A move leaves the source empty without
// changing the count.
TEST(Variant, EightBitStringsAreCountedNeverCopied) {
  AnsiString s("counted");
  {
    Variant v(s);
    EXPECT_EQ(s.RefCount(), 2);
    Variant w = v;
    EXPECT_EQ(s.RefCount(), 3);
    EXPECT_EQ(w.AsAnsiString().RawChars(), s.RawChars());
    w.Clear();
    EXPECT_EQ(w.VType(), 0);
    EXPECT_EQ(s.RefCount(), 2);
    v = Variant(int32_t{1});
    EXPECT_EQ(s.RefCount(), 1);
    Variant moved(s);
    Variant target = std::move(moved);
    EXPECT_EQ(moved.VType(), 0);
    EXPECT_EQ(s.RefCount(), 2);
  }
  EXPECT_EQ(s.RefCount(), 1);

  Variant c{AnsiString(kConstant)};
  Variant d = c;
  EXPECT_EQ(At<const char*>(d, 8), kConstant.chars);  // a constant is shared, never counted
  EXPECT_EQ(d.AsAnsiString().RefCount(), -1);
}

// The copy owns a separate buffer, so it survives clearing the source. Self-assignment must not
// free the text before copying it.
TEST(Variant, WideStringsAreCopiedDeeply) {
  Variant v(WideString(u"wide"));
  Variant w = v;
  EXPECT_NE(At<char16_t*>(w, 8), At<char16_t*>(v, 8));
  v.Clear();
  EXPECT_EQ(w.AsWideString().View(), u"wide");
  const Variant& self = w;
  w = self;
  EXPECT_EQ(w.AsWideString().View(), u"wide");
}

// Taking the interface adds one reference and copying adds another. Assigning an empty Variant
// releases one, and scope end releases the last.
TEST(Variant, InterfacesGainAndLoseReferences) {
  Counted object;
  {
    Variant v = Variant::FromInterface(&object);
    EXPECT_EQ(v.VType(), varUnknown);
    EXPECT_EQ(object.refs, 2u);
    Variant w = v;
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(w.Interface(), &object);
    w = Variant();
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);
}

// CreateArray(low, count) here gives indexes 1 and 2. The stored AnsiString becomes a wide string,
// so s keeps a count of 1. The copy is deep: setting the copy's element 2 to 10 leaves the
// original at 9.
TEST(Variant, ArraysAreCopiedDeeply) {
  Variant array = Variant::CreateArray(1, 2);
  EXPECT_EQ(array.VType(), varArray | varVariant);
  EXPECT_EQ(array.ArrayLowBound(), 1);
  EXPECT_EQ(array.ArrayCount(), 2);
  AnsiString s("item");
  array.ArrayPut(1, Variant(s));
  array.ArrayPut(2, Variant(int32_t{9}));
  EXPECT_EQ(array.ArrayGet(1).VType(), varOleStr);  // stored as a wide string
  EXPECT_EQ(s.RefCount(), 1);
  Variant copy = array;
  copy.ArrayPut(2, Variant(int32_t{10}));
  EXPECT_EQ(array.ArrayGet(2).AsInt64(), 9);
  EXPECT_EQ(copy.ArrayGet(2).AsInt64(), 10);
  EXPECT_EQ(copy.ArrayGet(1).AsAnsiString(), "item");
  EXPECT_EQ(VariantMessage([&] { array.ArrayGet(0); }), "Variant or safe array index out of bounds");
  EXPECT_EQ(VariantMessage([&] { array.ArrayPut(3, Variant()); }), "Variant or safe array index out of bounds");
  EXPECT_EQ(VariantMessage([] { Variant(1.0).ArrayCount(); }), "Variant is not an array");
  Variant nested = Variant::CreateArray(0, 1);
  nested.ArrayPut(0, copy);
  EXPECT_EQ(nested.ArrayGet(0).ArrayGet(1).AsAnsiString(), "item");
}

// Clearing a bare reference leaves its target alone, and a null bare reference can still be copied
// and asked for its object.
TEST(Variant, BareReferenceCopiesItsPointerOnly) {
  System::TObject target;
  Variant v = Variant::ByRef(&target);
  Variant w = v;
  EXPECT_EQ(w.VType(), 0x4000);
  EXPECT_EQ(w.RefPointer(), &target);
  EXPECT_EQ(w.RefObject(), &target);
  w.Clear();  // nothing is freed
  EXPECT_EQ(v.RefPointer(), &target);
  EXPECT_EQ(Variant(Variant::ByRef(nullptr)).RefObject(), nullptr);
  EXPECT_EQ(VariantMessage([] { Variant::ByRef(varInteger, nullptr).RefObject(); }), "Invalid variant type conversion");
}

// Detects at compile time which pointer types the one-argument ByRef overload accepts.
template <typename P>
concept MakesBareReference = requires(P pointer) { Variant::ByRef(pointer); };

// A bare reference is made from an object only, so that its receiver may ask what it points at.
TEST(Variant, BareReferencesHoldObjects) {
  EXPECT_TRUE(MakesBareReference<System::TObject*>);
  EXPECT_FALSE(MakesBareReference<int*>);
  EXPECT_FALSE(MakesBareReference<void*>);
  int target = 0;
  // varEmpty and varByRef are refused as base types of a typed reference.
  EXPECT_EQ(VariantMessage([&] { Variant::ByRef(varEmpty, &target); }), "Invalid variant type");
  EXPECT_EQ(VariantMessage([&] { Variant::ByRef(varByRef, &target); }), "Invalid variant type");
}

// Copying dereferences: the copy, taken after number became 42, has the tag varInteger without
// 0x4000 and holds 42. A varString reference holds no count, but its copy owns the string and adds
// one. Copying a null typed reference raises.
TEST(Variant, TypedReferencesAreCopiedAsTheirValue) {
  int32_t number = 41;
  Variant ref = Variant::ByRef(varInteger, &number);
  number = 42;
  Variant copy = ref;
  EXPECT_EQ(copy.VType(), varInteger);
  EXPECT_EQ(copy.AsInt64(), 42);
  EXPECT_EQ(ref.AsInt64(), 42);

  AnsiString s("by reference");
  const char* chars = s.RawChars();
  Variant stringRef = Variant::ByRef(varString, &chars);
  EXPECT_EQ(s.RefCount(), 1);
  {
    Variant owned = stringRef;
    EXPECT_EQ(owned.VType(), varString);
    EXPECT_EQ(s.RefCount(), 2);
  }
  EXPECT_EQ(s.RefCount(), 1);

  Variant inner(WideString(u"inner"));
  Variant variantRef = Variant::ByRef(varVariant, &inner);
  EXPECT_EQ(Variant(variantRef).AsWideString().View(), u"inner");

  Variant dangling = Variant::ByRef(varInteger, nullptr);
  EXPECT_EQ(VariantMessage([&] { Variant copy = dangling; }), "Invalid variant type");
}

// CopyOf reads plain bytes laid out as a Variant, tag at 0 and pointer at 8, and takes its own
// reference to the string, giving a count of 2.
TEST(Variant, CopyOfASystemVariantInForeignMemory) {
  AnsiString s("host text");
  alignas(8) unsigned char record[sizeof(Variant)] = {};
  uint16_t tag = varString;
  const char* chars = s.RawChars();
  std::memcpy(record, &tag, 2);
  std::memcpy(record + 8, &chars, sizeof chars);
  Variant mirror = Variant::CopyOf(record);
  EXPECT_EQ(s.RefCount(), 2);
  EXPECT_EQ(mirror.AsAnsiString(), "host text");
}

}  // namespace
