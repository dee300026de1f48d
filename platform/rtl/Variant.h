// Variant: the tagged value of the OLE Automation type tags, plus 0x0100 for a counted 8-bit string.
//
// Layout of the system VARIANT: the tag at offset 0, three reserved 16-bit words, the value at
// offset 8; 16 bytes on 32-bit Windows, 24 on 64-bit. A Variant owns what its tag says it holds:
//   8       a system wide string (WideString's buffer)
//   0x0100  the characters of an AnsiString, with one counted reference
//   9, 13   an interface, with one reference (AddRef)
//   0x2000  an array flag: a safe array (SAFEARRAY on Windows), owned
//   0x4000  a by-reference flag: a pointer the Variant does not own; a bare reference (no base
//           type) points to a System::TObject, or to nothing
// Copying follows the class library: strings and arrays are copied deeply (an 8-bit string gains a
// reference, as an AnsiString copy does), interfaces gain a reference, and a reference with a base
// type is copied as the value it points at. A bare reference (tag exactly 0x4000) copies its
// pointer. Everything else is copied bit for bit. Clear releases what is owned and leaves tag 0.
//
// Accessors test the tag and raise EVariantError "Invalid variant type conversion" when it does not
// fit; a typed reference reads through to the value it points at. Arrays made here are one-dimensional arrays of variants (tag 0x200C); an 8-bit string stored
// into one becomes a wide string, so that the system's own array functions can copy and free it.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "AnsiString.h"
#include "Exception.h"
#include "System.h"
#include "WideString.h"

enum : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varDecimal = 0x000E,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

inline constexpr char kSInvalidVarCast[] = "Invalid variant type conversion";
inline constexpr char kSVarNotArray[] = "Variant is not an array";
inline constexpr char kSVarArrayBounds[] = "Variant or safe array index out of bounds";
inline constexpr char kSVarBadType[] = "Invalid variant type";

#ifdef _WIN32
struct IUnknown;
using TVarInterface = IUnknown;
#else
// The system's counted interface: the first three slots of its table.
struct TVarInterface {
  virtual long QueryInterface(const void* iid, void** object) = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  ~TVarInterface() = default;
};
#endif

class Variant {
 public:
  Variant() noexcept { value_.record[0] = value_.record[1] = nullptr; }
  // The plain values are made inline: a document's nodes hold them by the ten thousand.
  Variant(bool value) noexcept : Variant() {
    vt_ = varBoolean;
    value_.i16 = value ? -1 : 0;
  }
  Variant(int32_t value) noexcept;
  Variant(int64_t value) noexcept : Variant() {
    vt_ = varInt64;
    value_.i64 = value;
  }
  // Other signed integers (long, long long, short) take the 32- or 64-bit tag by their width.
  template <std::signed_integral T>
    requires(!std::same_as<T, int32_t> && !std::same_as<T, int64_t>)
  Variant(T value) noexcept : Variant(static_cast<std::conditional_t<(sizeof(T) > 4), int64_t, int32_t>>(value)) {}
  Variant(double value) noexcept : Variant() {
    vt_ = varDouble;
    value_.f64 = value;
  }
  Variant(const AnsiString& value) noexcept;
  Variant(const char* value) : Variant(AnsiString(value)) {}
  Variant(const WideString& value);
  Variant(const void*) = delete;  // no silent pointer-to-bool

  static Variant Empty() noexcept { return {}; }
  static Variant Null() noexcept;
  static Variant FromInt16(int16_t value) noexcept;
  static Variant FromUInt8(uint8_t value) noexcept;
  static Variant FromSingle(float value) noexcept;
  static Variant FromCurrency(int64_t tenThousandths) noexcept;
  static Variant FromDate(double days) noexcept;
  // Takes a reference on the interface; dispatch selects tag 9 rather than 13.
  static Variant FromInterface(TVarInterface* value, bool dispatch = false) noexcept;
  // A reference the variant does not own: tag exactly 0x4000 for an object (no base type), or
  // 0x4000 | baseType for a typed reference; a base type of 0 raises "Invalid variant type".
  static Variant ByRef(System::TObject* object) noexcept;
  static Variant ByRef(uint16_t baseType, void* pointer);
  // A one-dimensional array of variants, all empty.
  static Variant CreateArray(int lowBound, int count);
  // A copy (by the rules above) of a variant laid out by the system, given by its address.
  static Variant CopyOf(const void* systemVariant);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : vt_(other.vt_), reserved1_(other.reserved1_), reserved2_(other.reserved2_),
                                      reserved3_(other.reserved3_), value_(other.value_) {
    other.vt_ = varEmpty;
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() {
    if (Owns()) Clear();
  }

  void Clear() noexcept;

  uint16_t VType() const noexcept { return vt_; }
  bool IsEmpty() const noexcept { return vt_ == varEmpty; }
  bool IsNull() const noexcept { return vt_ == varNull; }
  bool IsArray() const noexcept { return (vt_ & varArray) != 0; }
  bool IsByRef() const noexcept { return (vt_ & varByRef) != 0; }

  bool AsBool() const;              // tag 11
  int64_t AsInt64() const;          // tags 2, 3, 16 to 20, and 21 up to the signed maximum
  double AsDouble() const;          // tags 4, 5, 6, 7 and the integer tags
  AnsiString AsAnsiString() const;  // tag 0x0100, or 8 converted with the system code page
  WideString AsWideString() const;  // tag 8, or 0x0100 converted with the system code page
  void* RefPointer() const;         // any tag with 0x4000
  System::TObject* RefObject() const;  // tag exactly 0x4000
  TVarInterface* Interface() const; // tags 9 and 13, no reference added

  int ArrayLowBound() const;
  int ArrayCount() const;
  Variant ArrayGet(int index) const;
  void ArrayPut(int index, const Variant& value);

  // The system layout of this variant, for handing it to other modules.
  const void* Raw() const noexcept { return this; }

 private:
  union Value {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    float f32;
    double f64;
    char16_t* bstr;
    const char* ansi;
    TVarInterface* unknown;
    void* array;
    void* ref;
    void* record[2];  // the widest member of the system's value union
  };
  // Whether the tag says the variant holds something to release (see the list above).
  bool Owns() const noexcept {
    return !(vt_ & varByRef) &&
           ((vt_ & varArray) || vt_ == varOleStr || vt_ == varString || vt_ == varDispatch || vt_ == varUnknown);
  }
  void CopyFrom(const Variant& source);
  void CopyIndirect(uint16_t baseType, const void* pointer);
  static void CheckLayout() noexcept;

  uint16_t vt_ = varEmpty;
  uint16_t reserved1_ = 0;
  uint16_t reserved2_ = 0;
  uint16_t reserved3_ = 0;
  Value value_;
};
