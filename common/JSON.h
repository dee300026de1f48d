// JSON: an in-memory JSON document tree, its compact text writer and its parser.
//
// TJSONbase is a node and, as itself, a leaf holding null, a boolean, a 64-bit integer, a double or
// an 8-bit string (type codes 0 to 4) in a Variant. TJSONlist (type 5) and TJSONobject (type 6) are
// the containers, built on TJSONarray; a container owns its items, an object also keeps its member
// names in item order and finds them through a 128-bucket hash (made by its first lookup). Every
// failure raises TJSONError with a fixed message; number conversions in the parser raise
// EConvertError.
//
// Ownership: nodes handed to Add, SetItem and SetItemByName pass into the container only when they
// are stored; when the call raises, the caller's pointer still holds the node. Given no node, they
// store a new null node, so no entry is ever empty. A TJSONbase given a
// container through SetValue (a bare reference, Variant::ByRef) owns it and frees it when it gets
// another value or is destroyed. TJSONlist.Add takes a node in a unique_ptr; a raw pointer other
// than a text does not compile. TJSONobject::Clear gives its items up without freeing
// them: fetch them first to keep them.
//
// Text (GetText) is always text that ParseJSON reads back into a tree with the same Text, but for
// the floats it writes as NAN, INF and -INF: control bytes in strings are written as \u00XX. Both
// refuse nesting deeper than kJSONMaxDepth lists and objects. Trees of any depth are freed without
// exhausting the stack.
//
// Threads: nothing is locked; one tree is used by one thread at a time (a lookup by name may build
// the object's table, so not even reading is shared).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "AnsiString.h"
#include "Classes.h"
#include "Exception.h"
#include "Hashes.h"
#include "SysUtils.h"
#include "System.h"
#include "Variant.h"

class TJSONError : public Exception {
  using Exception::Exception;
};

inline constexpr char kSJSONNoIndex[] = "TJSONbase is not an array and does not support indexes";
inline constexpr char kSJSONNoCount[] = "TJSONbase is not an array and does not have Count property";
inline constexpr char kSJSONNoValue[] = "TJSONlist does not have a value by itself - it is an indexed array";
inline constexpr char kSJSONStringIndex[] = "TJSONlist use only Integer indexes - not String";
inline constexpr char kSJSONRange[] = "Index (%d) is outside the array (%d)";
inline constexpr char kSJSONEmptyName[] = "Associative arrays do not support empty index";
inline constexpr char kSJSONContainerType[] = "Only TJSONlist or TJSONobject object can be assigned to TJSONbase";
inline constexpr char kSJSONValueType[] = "Invalid data type assigned to TJSONbase";
inline constexpr char kSJSONUnsupportedText[] = "Unsupported data type in TJSONbase.Text";

// Type codes of GetJSONType.
enum : uint8_t { jtNull = 0, jtBoolean = 1, jtInteger = 2, jtFloat = 3, jtString = 4, jtList = 5, jtObject = 6 };

// The growable byte buffer that one GetText call writes into: 50000 bytes at first, growing in
// steps of 50000. Start <= Cur <= Stop = Start + Capacity. A buffer that grows long lies in a
// range of address space reserved ahead and grows in place or, where no range can be had, in a
// heap block that doubles when it is full, so that the text written is not copied at each step.
struct TJSONWriteBuffer {
  char* Start = nullptr;
  char* Cur = nullptr;
  char* Stop = nullptr;
  int32_t Capacity = 0;
  // Lists and objects entered by the writer and not yet left.
  int32_t Depth = 0;
  // Bytes at Start that Capacity may grow to without moving the text: of the heap block, or of
  // the range of address space reserved there.
  std::size_t Room = 0;
  // Start lies in a range of address space, not in a block of the heap.
  bool InRange = false;
};

inline constexpr int32_t kJSONWriteBufferStep = 50000;

void InitWriteBuffer(TJSONWriteBuffer& Buffer);
void GrowWriteBuffer(TJSONWriteBuffer& Buffer);
void FreeWriteBuffer(TJSONWriteBuffer& Buffer) noexcept;
inline void WriteChar(char Ch, TJSONWriteBuffer& Buffer) {
  if (Buffer.Cur >= Buffer.Stop) GrowWriteBuffer(Buffer);
  *Buffer.Cur++ = Ch;
}
void WriteTextChunks(std::string_view Text, TJSONWriteBuffer& Buffer);
// All bytes of Text, zero bytes included, filling the buffer to its end before each growth.
inline void WriteText(std::string_view Text, TJSONWriteBuffer& Buffer) {
  if (Text.size() <= static_cast<std::size_t>(Buffer.Stop - Buffer.Cur)) {
    std::memcpy(Buffer.Cur, Text.data(), Text.size());
    Buffer.Cur += Text.size();
    return;
  }
  WriteTextChunks(Text, Buffer);
}
// The text between quotes, with the short escapes (\b \t \n \f \r \" \/ \\), the other control
// bytes as \u00XX and every other byte as it is.
void WriteQuotedString(std::string_view Text, TJSONWriteBuffer& Buffer);

// Number format of the library: the default settings with "." as decimal separator and no
// thousands separator. Read only.
extern const TFormatSettings JSONFormatSettings;

class TJSONarray;
class TJSONbase;

using TJSONEnumProc = void (*)(const AnsiString& Name, TJSONbase* Item, void* Data, bool& Stop);
using TJSONEnumMethod = std::function<void(const AnsiString& Name, TJSONbase* Item, void* Data, bool& Stop)>;

class TJSONbase : public System::TObject {
 public:
  explicit TJSONbase(TJSONarray* Parent = nullptr) noexcept;
  TJSONbase(const TJSONbase&) = delete;
  TJSONbase& operator=(const TJSONbase&) = delete;
  virtual ~TJSONbase();

  virtual TJSONarray* GetParent() const noexcept { return FParent; }
  virtual uint8_t GetJSONType() const noexcept { return FType; }
  virtual Variant GetValue() const;
  // Decides by the variant's tag alone; a refused value leaves the node as it was.
  virtual void SetValue(const Variant& Value);
  virtual AnsiString GetText() const;
  virtual void WriteTo(TJSONWriteBuffer& Buffer) const;
  // Index operations: a leaf raises; see the containers.
  virtual TJSONbase* GetItem(int32_t Index) const;
  virtual void SetItem(int32_t Index, std::unique_ptr<TJSONbase>&& Item);
  virtual TJSONbase* GetItemByName(const AnsiString& Name) const;
  virtual void SetItemByName(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item);
  virtual AnsiString GetName(int32_t Index) const;
  virtual int32_t GetCount() const;

  AnsiString Text() const { return GetText(); }
  int32_t Count() const { return GetCount(); }
  Variant Value() const { return GetValue(); }

  // A document holds nodes by the ten thousand, each freed on its own: small blocks of the class
  // library, not one heap block each.
  static void* operator new(std::size_t Size) { return SmallBlockAlloc(Size); }
  static void operator delete(void* Block, std::size_t Size) noexcept { SmallBlockFree(Block, Size); }

 protected:
  // The leaf's value as the writer reads it.
  friend class TJSONarray;
  void WriteLeaf(TJSONWriteBuffer& Buffer) const;
  TJSONbase* Wrapped() const noexcept;
  void FreeWrapped() noexcept;

 private:
  friend class TJSONParser;
  // A new leaf as SetValue would make it, given a value whose tag already fits Type.
  TJSONbase(TJSONarray* Parent, uint8_t Type, Variant&& Value) noexcept
      : FType(Type), FValue(std::move(Value)), FParent(Parent) {}

 protected:

  uint8_t FType = jtNull;
  Variant FValue;
  TJSONarray* FParent;
};

// Abstract base of the containers: the owned item list.
class TJSONarray : public TJSONbase {
 public:
  explicit TJSONarray(TJSONarray* Parent = nullptr) noexcept;
  ~TJSONarray() override;

  Variant GetValue() const override;
  void SetValue(const Variant& Value) override;
  // None when Index is out of range.
  TJSONbase* GetItem(int32_t Index) const override;
  // Frees the item at Index and stores Item (a new null node when Item is empty) in its place.
  void SetItem(int32_t Index, std::unique_ptr<TJSONbase>&& Item) override;
  int32_t GetCount() const override { return FItems.Count(); }

  virtual void Clear() = 0;
  // Calls Proc for every item in index order until it sets Stop; items appended meanwhile are
  // visited too.
  virtual void ForEach(TJSONEnumProc Proc, void* Data) = 0;
  virtual void ForEachMethod(const TJSONEnumMethod& Method, void* Data) = 0;

 protected:
  TJSONbase* ItemAt(int32_t Index) const noexcept { return static_cast<TJSONbase*>(FItems.Get(Index)); }
  // Takes Item over once it is stored.
  void Append(std::unique_ptr<TJSONbase>& Item);
  // Frees the items in index order.
  void FreeItems() noexcept;
  // A new null node belonging to this container, for entries given no node.
  std::unique_ptr<TJSONbase> NullItem();
  friend class TJSONParser;
  // Takes over Count nodes at once into an empty container, in room of exactly that size (the
  // parser, which knows the count only at the closing bracket).
  void AdoptItems(TJSONbase* const* Items, int32_t Count);
  template <typename NameOf, typename Callback>
  void Walk(NameOf&& nameOf, Callback&& callback, void* Data);
  // Open, the items separated by commas, each after writeName(index), then Close.
  template <typename WriteName>
  void WriteItems(char Open, char Close, WriteName&& writeName, TJSONWriteBuffer& Buffer) const;

  TList FItems;
};

class TJSONlist : public TJSONarray {
 public:
  explicit TJSONlist(TJSONarray* Parent = nullptr);

  uint8_t GetJSONType() const noexcept override { return jtList; }
  void WriteTo(TJSONWriteBuffer& Buffer) const override;
  TJSONbase* GetItemByName(const AnsiString& Name) const override;
  void SetItemByName(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item) override;
  AnsiString GetName(int32_t Index) const override;
  void Clear() override;
  void ForEach(TJSONEnumProc Proc, void* Data) override;
  void ForEachMethod(const TJSONEnumMethod& Method, void* Data) override;

  void Add(bool Value);
  void Add(int32_t Value) { Add(static_cast<int64_t>(Value)); }
  void Add(int64_t Value);
  void Add(double Value);
  void Add(const AnsiString& Value);
  void Add(const char* Value) { Add(AnsiString(Value)); }
  // Appends the node (a new null node when Item is empty); its parent is left as it is.
  void Add(std::unique_ptr<TJSONbase>&& Item);
  void Add(std::nullptr_t) { Add(std::unique_ptr<TJSONbase>()); }
  // Any other pointer would become the boolean true.
  template <typename T>
    requires(!std::is_convertible_v<T*, const char*>)
  void Add(T*) = delete;
};

class TJSONobject : public TJSONarray {
 public:
  explicit TJSONobject(TJSONarray* Parent = nullptr);
  ~TJSONobject() override;

  uint8_t GetJSONType() const noexcept override { return jtObject; }
  void WriteTo(TJSONWriteBuffer& Buffer) const override;
  // The item last added under Name; none when absent.
  TJSONbase* GetItemByName(const AnsiString& Name) const override;
  void SetItemByName(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item) override;
  AnsiString GetName(int32_t Index) const override;
  void Clear() override;
  void ForEach(TJSONEnumProc Proc, void* Data) override;
  void ForEachMethod(const TJSONEnumMethod& Method, void* Data) override;

  // Appends a member; an existing member of that name stays, lookups find the new one.
  void Add(const AnsiString& Name, const AnsiString& Value);
  void Add(const AnsiString& Name, const char* Value) { Add(Name, AnsiString(Value)); }
  void Add(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item);
  void Add(const AnsiString& Name, std::nullptr_t) { Add(Name, std::unique_ptr<TJSONbase>()); }

 private:
  friend class TJSONParser;
  // Takes Item over once it is stored.
  void AddMember(AnsiString Name, std::unique_ptr<TJSONbase>& Item);
  // AdoptItems for an empty object, with the members' names (moved from).
  void AdoptMembers(AnsiString* Names, TJSONbase* const* Items, int32_t Count);

  int32_t IndexOfName(const AnsiString& Name) const;
  TIntegerHash& NameIndex() const;

  // Name to item index, made from FNames by the first lookup and kept up to date from then on.
  // Most objects are only built and written (a parsed message, a reply) and never need it.
  mutable std::unique_ptr<TIntegerHash> FHash;
  TStringList FNames;
};

// Parses zero-terminated 8-bit text into a TJSONlist or TJSONobject owned by the caller; none for
// a null pointer, an empty text or blanks only.
std::unique_ptr<TJSONarray> ParseJSON(const char* Text);

inline constexpr int kJSONMaxDepth = 512;
inline constexpr char kSJSONTooDeep[] = "Nesting deeper than 512 levels at position %d";
inline constexpr char kSJSONTextTooDeep[] = "Nesting deeper than 512 levels in TJSONbase.Text";

// Decodes the raw bytes between a string's quotes. Positions in its messages count from 1.
void UnescapeString(const AnsiString& Source, AnsiString& Dest);
