/*
 * Implements Variant's construction, copying, release, typed reads and array access over one
 * tag-and-value layout that matches the system VARIANT. Constructors and factories set a tag and
 * store the value or take a reference on it. Copies go through CopyFrom, which hands typed
 * references to CopyIndirect and deep-copies arrays through ArrayCopy; Clear and the destructor
 * release only what Owns reports. The As accessors read fitting tags directly and read typed
 * references through a temporary copy. Arrays are SAFEARRAYs handled by the OLE functions on
 * Windows and a NativeArray with the same header shape elsewhere.
 */
#include "Variant.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "CodePage.h"

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

namespace {

[[noreturn]] void CastError() { throw EVariantError(kSInvalidVarCast); }

// One more counted reference on an AnsiString's characters, as an AnsiString copy takes it.
const char* ShareAnsi(const char* chars) noexcept {
  // held wraps the existing reference, the copy adds one, and held.Detach lets go without
  // releasing, so the caller's reference survives and the returned pointer carries the new one.
  AnsiString held = AnsiString::Adopt(chars);
  AnsiString copy = held;
  held.Detach();
  return copy.Detach();
}

// The temporary takes over the variant's reference and releases it when it is destroyed at the end
// of the statement.
void ReleaseAnsi(const char* chars) noexcept { AnsiString::Adopt(chars); }

// Bytes of the value of a simple tag; 0 for tags that are not simple values.
std::size_t SimpleSize(uint16_t vt) noexcept {
  switch (vt) {
    case varEmpty: case varNull: return 0;
    case varShortInt: case varByte: return 1;
    case varSmallint: case varWord: case varBoolean: return 2;
    case varInteger: case varSingle: case varError: case varLongWord: return 4;
    case varDouble: case varCurrency: case varDate: case varInt64: case varUInt64: return 8;
    default: return 0;
  }
}

#ifdef _WIN32

void* ArrayCopy(void* array) {
  if (!array) return nullptr;
  SAFEARRAY* copy = nullptr;
  // SafeArrayCopy also copies every element, so strings and interfaces inside get their own
  // buffers or references.
  HRESULT result = SafeArrayCopy(static_cast<SAFEARRAY*>(array), &copy);
  // Running out of memory keeps its own exception; any other failure becomes "Invalid variant
  // type".
  if (result == E_OUTOFMEMORY) throw EOutOfMemory();
  if (FAILED(result)) throw EVariantError(kSVarBadType);  // an element the system cannot copy
  return copy;
}

void ArrayDestroy(void* array) noexcept {
  if (array) SafeArrayDestroy(static_cast<SAFEARRAY*>(array));
}

#else

// Stand-in of the system's safe array: its header, one dimension, elements that are variants.
struct NativeArray {
  uint16_t cDims = 1;
  uint16_t fFeatures = 0;
  uint32_t cbElements = sizeof(Variant);
  uint32_t cLocks = 0;
  Variant* pvData = nullptr;
  uint32_t cElements = 0;
  int32_t lLbound = 0;
};

void* ArrayCopy(void* array) {
  if (!array) return nullptr;
  auto* source = static_cast<NativeArray*>(array);
  // Copying the header carries over the bound and the count; pvData is then replaced so the two
  // arrays never share elements.
  auto* copy = new NativeArray(*source);
  copy->pvData = new Variant[source->cElements];
  // Each element is copied by Variant assignment, so it follows the same rules as a copy of a
  // single variant.
  for (uint32_t i = 0; i < source->cElements; ++i) copy->pvData[i] = source->pvData[i];
  return copy;
}

void ArrayDestroy(void* array) noexcept {
  auto* a = static_cast<NativeArray*>(array);
  if (!a) return;
  delete[] a->pvData;
  delete a;
}

#endif

}  // namespace

// The checks run at compile time: the tag at 0 and the value at 8 make CopyOf and Raw valid,
// giving 24 bytes with 8-byte pointers and 16 with 4-byte ones.
void Variant::CheckLayout() noexcept {
  static_assert(offsetof(Variant, vt_) == 0);
  static_assert(offsetof(Variant, value_) == 8);
  static_assert(sizeof(Variant) == (sizeof(void*) == 8 ? 24 : 16));
#ifdef _WIN32
  static_assert(sizeof(Variant) == sizeof(VARIANT));
  static_assert(offsetof(VARIANT, vt) == offsetof(Variant, vt_));
  static_assert(offsetof(VARIANT, llVal) == offsetof(Variant, value_));
  static_assert(offsetof(VARIANT, bstrVal) == offsetof(Variant, value_));
#endif
}

Variant::Variant(int32_t value) noexcept : Variant() {
  vt_ = varInteger;
  value_.i32 = value;
}

Variant::Variant(const AnsiString& value) noexcept : Variant() {
  vt_ = varString;
  // The AnsiString copy takes one reference, and Detach hands it to the variant without releasing
  // it.
  value_.ansi = AnsiString(value).Detach();
}

Variant::Variant(const WideString& value) : Variant() {
  // The buffer is allocated before the tag is set, so a raise leaves the variant empty; an empty
  // text stores nullptr under tag varOleStr.
  value_.bstr = SysAllocWide(value.View());
  vt_ = varOleStr;
}

Variant Variant::Null() noexcept {
  Variant v;
  v.vt_ = varNull;
  return v;
}

Variant Variant::FromInt16(int16_t value) noexcept {
  Variant v;
  v.vt_ = varSmallint;
  v.value_.i16 = value;
  return v;
}

Variant Variant::FromUInt8(uint8_t value) noexcept {
  Variant v;
  v.vt_ = varByte;
  v.value_.u8 = value;
  return v;
}

Variant Variant::FromSingle(float value) noexcept {
  Variant v;
  v.vt_ = varSingle;
  v.value_.f32 = value;
  return v;
}

// The amount is counted in ten-thousandths: 12.3456 is passed as 123456, and AsDouble divides by
// 10000 again.
Variant Variant::FromCurrency(int64_t tenThousandths) noexcept {
  Variant v;
  v.vt_ = varCurrency;
  v.value_.i64 = tenThousandths;
  return v;
}

Variant Variant::FromDate(double days) noexcept {
  Variant v;
  v.vt_ = varDate;
  v.value_.f64 = days;
  return v;
}

Variant Variant::FromInterface(TVarInterface* value, bool dispatch) noexcept {
  Variant v;
  v.vt_ = dispatch ? varDispatch : varUnknown;
  v.value_.unknown = value;
  // Only a non-null interface gains a reference, which matches Clear, where a null one is never
  // released.
  if (value) value->AddRef();
  return v;
}

Variant Variant::ByRef(System::TObject* object) noexcept {
  Variant v;
  // The tag is exactly varByRef, so Owns is false and the object is never released by the variant.
  v.vt_ = varByRef;
  v.value_.ref = object;
  return v;
}

Variant Variant::ByRef(uint16_t baseType, void* pointer) {
  // A bare reference made from any pointer could not be told from one to an object.
  if ((baseType & ~varByRef) == varEmpty) throw EVariantError(kSVarBadType);
  Variant v;
  // A base type that already holds the flag is stripped first: varInteger gives 0x4003, and
  // varByRef alone strips to 0 and raises.
  v.vt_ = static_cast<uint16_t>(varByRef | (baseType & ~varByRef));
  v.value_.ref = pointer;
  return v;
}

Variant Variant::CreateArray(int lowBound, int count) {
  if (count < 0) throw EVariantError(kSVarArrayBounds);
  Variant v;
#ifdef _WIN32
  // Every element of the new vector starts as zero bytes, which is an empty variant.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, lowBound, static_cast<ULONG>(count));
  if (!array) throw EOutOfMemory();
  v.value_.array = array;
#else
  auto* array = new NativeArray;
  // Default-constructed elements are empty variants.
  array->pvData = new Variant[static_cast<std::size_t>(count)];
  array->cElements = static_cast<uint32_t>(count);
  array->lLbound = lowBound;
  v.value_.array = array;
#endif
  // 0x200C is the only array tag that VariantArray accepts.
  v.vt_ = varArray | varVariant;
  return v;
}

Variant Variant::CopyOf(const void* systemVariant) {
  // The address can be read as a Variant because CheckLayout keeps both layouts identical; the
  // copy constructor then applies the copy rules.
  return Variant(*static_cast<const Variant*>(systemVariant));
}

// The delegated default constructor zeroes the value first, which CopyFrom requires of its target.
Variant::Variant(const Variant& other) : Variant() { CopyFrom(other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copying before the move leaves this variant unchanged when the copy raises.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Clear();
    // After Clear this variant owns nothing, so taking every byte of the other one is enough; the
    // other's tag becomes empty so that only this variant owns the value.
    std::memcpy(static_cast<void*>(this), &other, sizeof(Variant));
    other.vt_ = varEmpty;
  }
  return *this;
}

void Variant::Clear() noexcept {
  // Arrays are tested by their flag before the exact tags; the last branch can only be varDispatch
  // or varUnknown, since Owns admits nothing else.
  if (Owns()) {
    if (vt_ & varArray)
      ArrayDestroy(value_.array);
    else if (vt_ == varOleStr)
      SysFreeWide(value_.bstr);
    else if (vt_ == varString)
      ReleaseAnsi(value_.ansi);
    else if (value_.unknown)
      value_.unknown->Release();  // varDispatch or varUnknown
  }
  vt_ = varEmpty;
  // Zeroing the reserved words and both pointer slots leaves the same bytes as a freshly built
  // variant.
  reserved1_ = reserved2_ = reserved3_ = 0;
  value_.record[0] = value_.record[1] = nullptr;
}

// Called on an empty variant; leaves it empty when it raises.
void Variant::CopyFrom(const Variant& source) {
  const uint16_t vt = source.vt_;
  // A typed reference becomes the value it points at, while a bare reference (tag exactly
  // varByRef) drops through to the bitwise copy of its pointer.
  if ((vt & varByRef) && vt != varByRef) {
    CopyIndirect(static_cast<uint16_t>(vt & ~varByRef), source.value_.ref);
    return;
  }
  if ((vt & varArray) && !(vt & varByRef)) {
    // The tag is written only after ArrayCopy returns, so a raise leaves this variant empty.
    value_.array = ArrayCopy(source.value_.array);
    vt_ = vt;
    return;
  }
  std::memcpy(static_cast<void*>(this), &source, sizeof(Variant));
  if (vt == varOleStr) {
    // The pointer copied from the source is cleared before allocating, so a raise does not leave
    // this variant holding the source's buffer, which its destructor would free.
    value_.bstr = nullptr;
    value_.bstr = SysAllocWide(std::u16string_view(source.value_.bstr ? source.value_.bstr : u"", SysWideLength(source.value_.bstr)));
  } else if (vt == varString) {
    value_.ansi = ShareAnsi(source.value_.ansi);
  } else if ((vt == varDispatch || vt == varUnknown) && value_.unknown) {
    value_.unknown->AddRef();
  }
}

// The value a typed reference points at becomes this variant's own value.
void Variant::CopyIndirect(uint16_t baseType, const void* pointer) {
  // Every case below reads through the pointer, so a null pointer is rejected first.
  if (!pointer) throw EVariantError(kSVarBadType);
  if (baseType & varArray) {
    // The pointer addresses the array pointer itself; the array it names is copied, and the tag
    // keeps the varArray flag.
    value_.array = ArrayCopy(*static_cast<void* const*>(pointer));
    vt_ = baseType;
    return;
  }
  switch (baseType) {
    case varVariant:
      // The pointed-at variant may itself be a reference, and CopyFrom resolves it in turn.
      CopyFrom(*static_cast<const Variant*>(pointer));
      return;
    case varOleStr: {
      const char16_t* raw = *static_cast<char16_t* const*>(pointer);
      value_.bstr = SysAllocWide(std::u16string_view(raw ? raw : u"", SysWideLength(raw)));
      break;
    }
    case varString:
      value_.ansi = ShareAnsi(*static_cast<const char* const*>(pointer));
      break;
    case varDispatch:
    case varUnknown:
      value_.unknown = *static_cast<TVarInterface* const*>(pointer);
      if (value_.unknown) value_.unknown->AddRef();
      break;
    case varDecimal:
      // The decimal fills the whole variant; its first word is reserved where the tag lies.
      std::memcpy(static_cast<void*>(this), pointer, 16);
      break;
    default: {
      std::size_t size = SimpleSize(baseType);
      // varEmpty, varNull and unknown tags have size 0, so a reference to them raises.
      if (size == 0) throw EVariantError(kSVarBadType);
      std::memcpy(&value_, pointer, size);
    }
  }
  // The tag is set last, so every raise above leaves the variant empty.
  vt_ = baseType;
}

bool Variant::AsBool() const {
  // Copying a typed reference runs CopyIndirect, and the copy's tag is then tested; any non-zero
  // value, such as -1, reads as true.
  if (IsByRef() && vt_ != varByRef) return Variant(*this).AsBool();
  if (vt_ != varBoolean) CastError();
  return value_.i16 != 0;
}

int64_t Variant::AsInt64() const {
  switch (vt_) {
    case varSmallint: return value_.i16;
    case varInteger: return value_.i32;
    case varShortInt: return value_.i8;
    case varByte: return value_.u8;
    case varWord: return value_.u16;
    case varLongWord: return value_.u32;
    case varInt64: return value_.i64;
    case varUInt64:
      // Values above the signed maximum raise: 2^63 stored as varUInt64 fails, while 2^63 - 1
      // passes.
      if (static_cast<uint64_t>(value_.i64) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) CastError();
      return value_.i64;
    default:
      // Tags that are not integers, varBoolean among them, raise here unless they are typed
      // references, which are read through a copy.
      if (IsByRef() && vt_ != varByRef) return Variant(*this).AsInt64();
      CastError();
  }
}

double Variant::AsDouble() const {
  switch (vt_) {
    case varSingle: return value_.f32;
    case varDouble:
    case varDate: return value_.f64;
    case varCurrency: return static_cast<double>(value_.i64) / 10000.0;
    // Read as unsigned, so 2^64 - 1 gives about 1.8e19 instead of raising as AsInt64 would.
    case varUInt64: return static_cast<double>(static_cast<uint64_t>(value_.i64));
    default:
      if (IsByRef() && vt_ != varByRef) return Variant(*this).AsDouble();
      // The fallback reuses AsInt64, so its accepted tags and its raise apply here.
      return static_cast<double>(AsInt64());
  }
}

AnsiString Variant::AsAnsiString() const {
  // The result shares the variant's characters by taking a reference rather than copying them.
  if (vt_ == varString) return AnsiString::Adopt(ShareAnsi(value_.ansi));
  if (vt_ == varOleStr) return WideToAnsi(std::u16string_view(value_.bstr ? value_.bstr : u"", SysWideLength(value_.bstr)));
  if (IsByRef() && vt_ != varByRef) return Variant(*this).AsAnsiString();
  CastError();
}

WideString Variant::AsWideString() const {
  // FromRaw copies the buffer, so the result stays valid after the variant changes.
  if (vt_ == varOleStr) return WideString::FromRaw(value_.bstr);
  if (vt_ == varString) return WideString(AnsiToWide(AsAnsiString()));
  if (IsByRef() && vt_ != varByRef) return Variant(*this).AsWideString();
  CastError();
}

void* Variant::RefPointer() const {
  // Bare and typed references both qualify, because the flag alone is tested.
  if (!IsByRef()) CastError();
  return value_.ref;
}

System::TObject* Variant::RefObject() const {
  if (vt_ != varByRef) CastError();
  return static_cast<System::TObject*>(value_.ref);
}

TVarInterface* Variant::Interface() const {
  // No reference is added, so the pointer is valid only while this variant keeps its own.
  if (vt_ != varDispatch && vt_ != varUnknown) CastError();
  return value_.unknown;
}

#ifdef _WIN32

namespace {
SAFEARRAY* VariantArray(uint16_t vt, void* array) {
  if (vt != (varArray | varVariant) || !array) throw EVariantError(kSVarNotArray);
  auto* a = static_cast<SAFEARRAY*>(array);
  // Arrays that come from other modules may have several dimensions; only one-dimensional ones are
  // indexed here.
  if (SafeArrayGetDim(a) != 1) throw EVariantError(kSVarBadType);
  return a;
}
}  // namespace

int Variant::ArrayLowBound() const {
  LONG low = 0;
  SafeArrayGetLBound(VariantArray(vt_, value_.array), 1, &low);
  return low;
}

int Variant::ArrayCount() const { return static_cast<int>(VariantArray(vt_, value_.array)->rgsabound[0].cElements); }

Variant Variant::ArrayGet(int index) const {
  SAFEARRAY* a = VariantArray(vt_, value_.array);
  LONG i = index;
  void* element = nullptr;
  // SafeArrayPtrOfIndex checks the index against the array's own low bound and count.
  if (FAILED(SafeArrayPtrOfIndex(a, &i, &element))) throw EVariantError(kSVarArrayBounds);
  return Variant(*static_cast<const Variant*>(element));
}

void Variant::ArrayPut(int index, const Variant& value) {
  SAFEARRAY* a = VariantArray(vt_, value_.array);
  // The converted value is built before the element is located, so a failed conversion leaves the
  // array unchanged; 8-bit strings become varOleStr so that the system's array functions can copy
  // and free them.
  Variant stored = value.vt_ == varString ? Variant(value.AsWideString()) : Variant(value);
  LONG i = index;
  void* element = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(a, &i, &element))) throw EVariantError(kSVarArrayBounds);
  *static_cast<Variant*>(element) = std::move(stored);
}

#else

namespace {
NativeArray* VariantArray(uint16_t vt, void* array) {
  if (vt != (varArray | varVariant) || !array) throw EVariantError(kSVarNotArray);
  return static_cast<NativeArray*>(array);
}

Variant& Element(NativeArray* a, int index) {
  // The subtraction is done in 64 bits so that extreme indices cannot overflow; with low bound 1
  // and count 3, index 3 gives offset 2, while 4 and 0 raise.
  int64_t offset = static_cast<int64_t>(index) - a->lLbound;
  if (offset < 0 || offset >= a->cElements) throw EVariantError(kSVarArrayBounds);
  return a->pvData[offset];
}
}  // namespace

int Variant::ArrayLowBound() const { return VariantArray(vt_, value_.array)->lLbound; }

int Variant::ArrayCount() const { return static_cast<int>(VariantArray(vt_, value_.array)->cElements); }

// The element is returned as a copy made by the copy rules.
Variant Variant::ArrayGet(int index) const { return Element(VariantArray(vt_, value_.array), index); }

void Variant::ArrayPut(int index, const Variant& value) {
  Variant& element = Element(VariantArray(vt_, value_.array), index);
  // Assignment releases the element's previous value before taking the new one.
  element = value.vt_ == varString ? Variant(value.AsWideString()) : Variant(value);
}

#endif
