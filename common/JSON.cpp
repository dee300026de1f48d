#include "JSON.h"

#include <utility>
#include <vector>

#include "CodePage.h"
#include "FastInt64.h"

namespace {

// A member name as the hash's wide key: the system code page's conversion, done in place for the
// plain ASCII names that nearly every message uses.
class TMemberKey {
 public:
  explicit TMemberKey(const AnsiString& Name) {
    const std::string_view bytes = Name.View();
    if (bytes.size() <= kSmall) {
      std::size_t i = 0;
      for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80; ++i) small_[i] = static_cast<char16_t>(bytes[i]);
      if (i == bytes.size()) {
        view_ = std::u16string_view(small_, i);
        return;
      }
    }
    wide_ = AnsiToWide(bytes);
    view_ = wide_;
  }
  TMemberKey(const TMemberKey&) = delete;
  TMemberKey& operator=(const TMemberKey&) = delete;
  std::u16string_view View() const noexcept { return view_; }

 private:
  static constexpr std::size_t kSmall = 64;
  char16_t small_[kSmall];
  std::u16string wide_;
  std::u16string_view view_;
};

void Prefetch(const void* Node) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(Node);
#else
  (void)Node;
#endif
}

void CheckName(const AnsiString& Name) {
  if (Name.IsEmpty()) throw TJSONError(kSJSONEmptyName);
}

TJSONError RangeError(int32_t Index, int32_t Count) { return TJSONError(Format(kSJSONRange, {Index, Count})); }

}  // namespace

// ---- TJSONbase

static_assert(alignof(TJSONobject) <= kSmallBlockAlign && alignof(TJSONlist) <= kSmallBlockAlign);

TJSONbase::TJSONbase(TJSONarray* Parent) noexcept : FValue(Variant::Null()), FParent(Parent) {}

TJSONbase::~TJSONbase() { FreeWrapped(); }

// A list or object keeps its own type code with a null value; only a leaf wraps a container.
TJSONbase* TJSONbase::Wrapped() const noexcept {
  return FValue.VType() == varByRef ? static_cast<TJSONbase*>(FValue.RefObject()) : nullptr;
}

void TJSONbase::FreeWrapped() noexcept { delete Wrapped(); }

Variant TJSONbase::GetValue() const { return FValue; }

void TJSONbase::SetValue(const Variant& Value) {
  uint8_t type;
  Variant value;
  switch (Value.VType()) {
    case varEmpty:
    case varNull:
      type = jtNull;
      value = Variant::Null();
      break;
    case varBoolean:
      type = jtBoolean;
      value = Variant(Value.AsBool());
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      type = jtInteger;
      value = Variant(Value.AsInt64());
      break;
    case varSingle:
    case varDouble:
    case varCurrency:
      type = jtFloat;
      value = Variant(Value.AsDouble());
      break;
    case varOleStr:
    case varString:
      type = jtString;
      value = Variant(Value.AsAnsiString());
      break;
    case varByRef: {
      System::TObject* object = Value.RefObject();
      if (dynamic_cast<TJSONlist*>(object))
        type = jtList;
      else if (dynamic_cast<TJSONobject*>(object))
        type = jtObject;
      else
        throw TJSONError(kSJSONContainerType);
      value = Value;
      break;
    }
    default:
      throw TJSONError(kSJSONValueType);
  }
  // Giving a node the container it already wraps must not free that container.
  if (Wrapped() != (type == jtList || type == jtObject ? value.RefPointer() : nullptr)) FreeWrapped();
  FType = type;
  FValue = std::move(value);
}

TJSONbase* TJSONbase::GetItem(int32_t) const { throw TJSONError(kSJSONNoIndex); }
void TJSONbase::SetItem(int32_t, std::unique_ptr<TJSONbase>&&) { throw TJSONError(kSJSONNoIndex); }
TJSONbase* TJSONbase::GetItemByName(const AnsiString&) const { throw TJSONError(kSJSONNoIndex); }
void TJSONbase::SetItemByName(const AnsiString&, std::unique_ptr<TJSONbase>&&) { throw TJSONError(kSJSONNoIndex); }
AnsiString TJSONbase::GetName(int32_t) const { throw TJSONError(kSJSONNoIndex); }
int32_t TJSONbase::GetCount() const { throw TJSONError(kSJSONNoCount); }

// ---- TJSONarray

TJSONarray::TJSONarray(TJSONarray* Parent) noexcept : TJSONbase(Parent) {}

TJSONarray::~TJSONarray() { FreeItems(); }

namespace {

// Freeing a tree recurses once per level (an item's destructor frees its own items). As deep as
// the parser reads, it does so; below that, the items of every deeper container are handed to the
// container at the bound, which frees them one after another, depth first: trees of any depth are
// freed on a stack of bounded size.
thread_local int tFreeLevel = 0;
// The items waiting in the container at the bound, the next one to free at the back.
thread_local std::vector<TJSONbase*>* tWaiting = nullptr;

}  // namespace

void TJSONarray::FreeItems() noexcept {
  const int32_t count = FItems.Count();
  if (tFreeLevel == kJSONMaxDepth) {
    // Reversed, so that the first item is the next one freed.
    for (int32_t i = count - 1; i >= 0; --i) tWaiting->push_back(ItemAt(i));
    return;
  }
  ++tFreeLevel;
  if (tFreeLevel < kJSONMaxDepth) {
    // Nodes lie anywhere in memory: fetch the next ones while this one is freed.
    constexpr int32_t kAhead = 4;
    for (int32_t i = 0; i < count && i < kAhead; ++i) Prefetch(ItemAt(i));
    for (int32_t i = 0; i < count; ++i) {
      if (i + kAhead < count) Prefetch(ItemAt(i + kAhead));
      delete ItemAt(i);
    }
  } else {
    std::vector<TJSONbase*> waiting;
    tWaiting = &waiting;
    for (int32_t i = count - 1; i >= 0; --i) waiting.push_back(ItemAt(i));
    while (!waiting.empty()) {
      TJSONbase* next = waiting.back();
      waiting.pop_back();
      delete next;
    }
    tWaiting = nullptr;
  }
  --tFreeLevel;
}

Variant TJSONarray::GetValue() const { throw TJSONError(kSJSONNoValue); }
void TJSONarray::SetValue(const Variant&) { throw TJSONError(kSJSONNoValue); }

TJSONbase* TJSONarray::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= FItems.Count()) return nullptr;
  return ItemAt(Index);
}

std::unique_ptr<TJSONbase> TJSONarray::NullItem() { return std::make_unique<TJSONbase>(this); }

void TJSONarray::SetItem(int32_t Index, std::unique_ptr<TJSONbase>&& Item) {
  if (Index < 0 || Index >= FItems.Count()) throw RangeError(Index, FItems.Count());
  if (!Item) Item = NullItem();
  TJSONbase* old = ItemAt(Index);
  FItems.Put(Index, Item.release());
  delete old;
}

void TJSONarray::Append(std::unique_ptr<TJSONbase>& Item) {
  // Room for 8 items once the first arrives: empty containers cost no block.
  if (FItems.Capacity() == 0) FItems.SetCapacity(8);
  FItems.Add(Item.get());
  Item.release();
}

void TJSONarray::AdoptItems(TJSONbase* const* Items, int32_t Count) {
  FItems.SetCapacity(Count);
  for (int32_t i = 0; i < Count; ++i) FItems.Add(Items[i]);
}

template <typename NameOf, typename Callback>
void TJSONarray::Walk(NameOf&& nameOf, Callback&& callback, void* Data) {
  bool stop = false;
  for (int32_t i = 0; i < FItems.Count() && !stop; ++i) {
    // The callback's own reference: it may add members (the name list moves) or clear the object.
    const AnsiString name = nameOf(i);
    callback(name, ItemAt(i), Data, stop);
  }
}

// ---- TJSONlist

TJSONlist::TJSONlist(TJSONarray* Parent) : TJSONarray(Parent) { FType = jtList; }

TJSONbase* TJSONlist::GetItemByName(const AnsiString&) const {
  if (FItems.Count() == 0) return nullptr;
  throw TJSONError(kSJSONStringIndex);
}

void TJSONlist::SetItemByName(const AnsiString&, std::unique_ptr<TJSONbase>&&) { throw TJSONError(kSJSONStringIndex); }
AnsiString TJSONlist::GetName(int32_t) const { throw TJSONError(kSJSONStringIndex); }

void TJSONlist::Clear() {
  FreeItems();
  FItems.Clear();
}

void TJSONlist::ForEach(TJSONEnumProc Proc, void* Data) {
  AnsiString name;
  auto nameOf = [&](int32_t i) -> const AnsiString& {
    FastInt64ToStr(i, name);
    return name;
  };
  Walk(nameOf, Proc, Data);
}

void TJSONlist::ForEachMethod(const TJSONEnumMethod& Method, void* Data) {
  AnsiString name;
  auto nameOf = [&](int32_t i) -> const AnsiString& {
    FastInt64ToStr(i, name);
    return name;
  };
  Walk(nameOf, Method, Data);
}

void TJSONlist::Add(bool Value) {
  auto node = std::make_unique<TJSONbase>(this);
  node->SetValue(Variant(Value));
  Append(node);
}

void TJSONlist::Add(int64_t Value) {
  auto node = std::make_unique<TJSONbase>(this);
  node->SetValue(Variant(Value));
  Append(node);
}

void TJSONlist::Add(double Value) {
  auto node = std::make_unique<TJSONbase>(this);
  node->SetValue(Variant(Value));
  Append(node);
}

void TJSONlist::Add(const AnsiString& Value) {
  auto node = std::make_unique<TJSONbase>(this);
  node->SetValue(Variant(Value));
  Append(node);
}

void TJSONlist::Add(std::unique_ptr<TJSONbase>&& Item) {
  if (!Item) Item = NullItem();
  Append(Item);
}

// ---- TJSONobject

TJSONobject::TJSONobject(TJSONarray* Parent) : TJSONarray(Parent) { FType = jtObject; }

TJSONobject::~TJSONobject() = default;

TIntegerHash& TJSONobject::NameIndex() const {
  if (!FHash) {
    auto hash = std::make_unique<TIntegerHash>();
    // In item order, so that a repeated name maps to its last item.
    for (int32_t i = 0; i < FNames.Count(); ++i) hash->SetItem(TMemberKey(FNames[i]).View(), i);
    FHash = std::move(hash);
  }
  return *FHash;
}

int32_t TJSONobject::IndexOfName(const AnsiString& Name) const {
  CheckName(Name);
  return NameIndex().GetItem(TMemberKey(Name).View());
}

TJSONbase* TJSONobject::GetItemByName(const AnsiString& Name) const {
  const int32_t index = IndexOfName(Name);
  return index < 0 ? nullptr : ItemAt(index);
}

void TJSONobject::SetItemByName(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item) {
  const int32_t index = IndexOfName(Name);
  if (!Item) Item = NullItem();
  if (index < 0) {
    AddMember(Name, Item);
    return;
  }
  TJSONbase* old = ItemAt(index);
  FItems.Put(index, Item.release());
  delete old;
}

AnsiString TJSONobject::GetName(int32_t Index) const {
  if (Index < 0 || Index >= FNames.Count()) throw RangeError(Index, FNames.Count());
  return FNames[Index];
}

void TJSONobject::Clear() {
  // The members leave the object's ownership without being freed.
  FHash.reset();
  FNames.Clear();
  FItems.Clear();
}

void TJSONobject::ForEach(TJSONEnumProc Proc, void* Data) {
  Walk([&](int32_t i) -> const AnsiString& { return FNames[i]; }, Proc, Data);
}

void TJSONobject::ForEachMethod(const TJSONEnumMethod& Method, void* Data) {
  Walk([&](int32_t i) -> const AnsiString& { return FNames[i]; }, Method, Data);
}

void TJSONobject::Add(const AnsiString& Name, const AnsiString& Value) {
  CheckName(Name);
  auto node = std::make_unique<TJSONbase>(this);
  node->SetValue(Variant(Value));
  AddMember(Name, node);
}

void TJSONobject::Add(const AnsiString& Name, std::unique_ptr<TJSONbase>&& Item) {
  CheckName(Name);
  if (!Item) Item = NullItem();
  AddMember(Name, Item);
}

void TJSONobject::AdoptMembers(AnsiString* Names, TJSONbase* const* Items, int32_t Count) {
  // Room first: nothing is taken over unless all of it is.
  FNames.SetCapacity(Count);
  FItems.SetCapacity(Count);
  for (int32_t i = 0; i < Count; ++i) FNames.Add(std::move(Names[i]));
  AdoptItems(Items, Count);
}

void TJSONobject::AddMember(AnsiString Name, std::unique_ptr<TJSONbase>& Item) {
  const int32_t index = FItems.Count();
  if (FItems.Capacity() == 0) {
    FItems.SetCapacity(8);
    FNames.SetCapacity(8);
  }
  FItems.Add(Item.get());
  try {
    FNames.Add(std::move(Name));
    if (FHash) FHash->SetItem(TMemberKey(FNames[index]).View(), index);
  } catch (...) {
    // A table that may now disagree with the names is made again when next needed.
    FHash.reset();
    FItems.Delete(index);
    if (FNames.Count() > index) FNames.Delete(index);
    throw;
  }
  Item.release();
}
