/*
 * Implements the engine value objects: a one-shot JavaScript dialog callback, a context-menu item
 * list, unchangeable byte blocks, and typed lists and dictionaries whose entries pair a
 * TCefValueType tag with the matching variant alternative. Lists, dictionaries, menu models and
 * dialog callbacks each guard their data with their own mutex; binary values need none because
 * their bytes are const. Getters copy an entry out through the private Entry under the lock and
 * read it unlocked, while setters all go through the private Set. Nested binary, dictionary and
 * list values are copied on the way in and again by DeepCopy, so Copy yields a tree that shares no
 * nested object.
 */
#include "CefValues.h"

#include <algorithm>
#include <cstring>

// Only a callback that Cont never reached still holds done_; one that Cont answered holds null, so
// nothing is sent twice.
ICefJsDialogCallback::~ICefJsDialogCallback() {
  if (done_) done_(false, ustring());
}

void ICefJsDialogCallback::Cont(bool success, const ustring& userInput) {
  // The handler is taken out under the lock and run after the lock is released, so only the first
  // of several calls finds it set.
  std::function<void(bool, const ustring&)> done;
  {
    std::lock_guard lock(lock_);
    done = std::move(done_);
    // A moved-from std::function is left unspecified, so it is cleared explicitly for later calls
    // and the destructor.
    done_ = nullptr;
  }
  if (done) done(success, userInput);
}

bool ICefMenuModel::Clear() {
  std::lock_guard lock(lock_);
  items_.clear();
  return true;
}

size_t ICefMenuModel::GetCount() const {
  std::lock_guard lock(lock_);
  return items_.size();
}

bool ICefMenuModel::AddItem(int commandId, const ustring& label) {
  std::lock_guard lock(lock_);
  items_.push_back({commandId, label});
  return true;
}

bool ICefMenuModel::AddSeparator() {
  std::lock_guard lock(lock_);
  // Separators share the item vector, so GetCount counts them too.
  items_.push_back({-1, {}});
  return true;
}

// Returns a copy taken under the lock, so callers can walk the items while other threads edit the
// model.
std::vector<ICefMenuModel::TItem> ICefMenuModel::Items() const {
  std::lock_guard lock(lock_);
  return items_;
}

// ---------------------------------------------------------------------------------------------
// Entries

namespace {

// Gives the variant's T only when the tag matches; the typed setters pair each tag with its
// alternative, so std::get finds it. Pointer callers name T explicitly, since a nullptr fallback
// would deduce std::nullptr_t.
template <class T>
T ValueOr(const TCefValueEntry& entry, TCefValueType type, T fallback) {
  return entry.type == type ? std::get<T>(entry.value) : fallback;
}

// Widens int entries: an entry set by SetInt(3) reads as 3.0. Any other type, including a missing
// entry, gives 0.
double NumberOf(const TCefValueEntry& entry) {
  if (entry.type == VTYPE_DOUBLE) return std::get<double>(entry.value);
  if (entry.type == VTYPE_INT) return std::get<int>(entry.value);
  return 0;
}

}  // namespace

// A size of zero builds an empty string without reading data, so data may then be null.
ICefBinaryValueRef ICefBinaryValue::New(const void* data, size_t size) {
  return std::make_shared<ICefBinaryValue>(size ? std::string(static_cast<const char*>(data), size) : std::string());
}

// Gives 0 for a null buffer or an offset at or past the end, which covers every offset of an empty
// value. Example: 10 bytes, dataOffset 7, bufferSize 5 copies min(5, 10 - 7) = 3 bytes.
size_t ICefBinaryValue::GetData(void* buffer, size_t bufferSize, size_t dataOffset) const {
  if (!buffer || dataOffset >= bytes_.size()) return 0;
  size_t n = std::min(bufferSize, bytes_.size() - dataOffset);
  std::memcpy(buffer, bytes_.data() + dataOffset, n);
  return n;
}

TCefValueEntry TCefValueEntry::DeepCopy() const {
  // The plain copy duplicates scalars and strings but shares nested objects through their
  // pointers; the lines below swap in fresh copies.
  TCefValueEntry copy = *this;
  if (type == VTYPE_BINARY) copy.value = std::get<ICefBinaryValueRef>(value)->Copy();
  if (type == VTYPE_DICTIONARY) copy.value = std::get<ICefDictionaryValueRef>(value)->Copy();
  if (type == VTYPE_LIST) copy.value = std::get<ICefListValueRef>(value)->Copy();
  return copy;
}

// ---------------------------------------------------------------------------------------------
// ICefListValue

bool ICefListValue::SetSize(size_t size) {
  // Growing adds entries that report VTYPE_INVALID; shrinking drops entries from the end.
  std::lock_guard lock(lock_);
  entries_.resize(size);
  return true;
}

size_t ICefListValue::GetSize() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

bool ICefListValue::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
  return true;
}

bool ICefListValue::Remove(size_t index) {
  std::lock_guard lock(lock_);
  // A removal shifts each later entry down one index.
  if (index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index));
  return true;
}

TCefValueEntry ICefListValue::Entry(size_t index) const {
  std::lock_guard lock(lock_);
  // A copy is returned so getters read it unlocked; an index past the end gives a default entry,
  // so every getter returns its fallback.
  return index < entries_.size() ? entries_[index] : TCefValueEntry{};
}

TCefValueType ICefListValue::GetType(size_t index) const { return Entry(index).type; }
bool ICefListValue::GetBool(size_t index) const { return ValueOr(Entry(index), VTYPE_BOOL, false); }
int ICefListValue::GetInt(size_t index) const { return ValueOr(Entry(index), VTYPE_INT, 0); }
double ICefListValue::GetDouble(size_t index) const { return NumberOf(Entry(index)); }
ustring ICefListValue::GetString(size_t index) const { return ValueOr(Entry(index), VTYPE_STRING, ustring()); }
ICefBinaryValueRef ICefListValue::GetBinary(size_t index) const {
  return ValueOr<ICefBinaryValueRef>(Entry(index), VTYPE_BINARY, nullptr);
}
ICefDictionaryValueRef ICefListValue::GetDictionary(size_t index) const {
  return ValueOr<ICefDictionaryValueRef>(Entry(index), VTYPE_DICTIONARY, nullptr);
}
ICefListValueRef ICefListValue::GetList(size_t index) const {
  return ValueOr<ICefListValueRef>(Entry(index), VTYPE_LIST, nullptr);
}

bool ICefListValue::Set(size_t index, TCefValueEntry entry) {
  std::lock_guard lock(lock_);
  // With size 2, Set(5, ...) resizes to 6 and leaves indexes 2 to 4 as VTYPE_INVALID.
  if (index >= entries_.size()) entries_.resize(index + 1);
  entries_[index] = std::move(entry);
  return true;
}

bool ICefListValue::SetNull(size_t index) { return Set(index, {VTYPE_NULL, std::monostate{}}); }
bool ICefListValue::SetBool(size_t index, bool value) { return Set(index, {VTYPE_BOOL, value}); }
bool ICefListValue::SetInt(size_t index, int value) { return Set(index, {VTYPE_INT, value}); }
bool ICefListValue::SetDouble(size_t index, double value) { return Set(index, {VTYPE_DOUBLE, value}); }
bool ICefListValue::SetString(size_t index, const ustring& value) { return Set(index, {VTYPE_STRING, value}); }
bool ICefListValue::SetBinary(size_t index, const ICefBinaryValueRef& value) {
  // value->Copy() runs before Set takes this list's lock, so SetList(i, list) on the list itself
  // copies it and stores the copy without locking twice.
  return value && Set(index, {VTYPE_BINARY, value->Copy()});
}
bool ICefListValue::SetDictionary(size_t index, const ICefDictionaryValueRef& value) {
  return value && Set(index, {VTYPE_DICTIONARY, value->Copy()});
}
bool ICefListValue::SetList(size_t index, const ICefListValueRef& value) {
  return value && Set(index, {VTYPE_LIST, value->Copy()});
}

ICefListValueRef ICefListValue::Copy() const {
  // The new list is filled directly, without its own lock, because no other thread can reach it
  // yet.
  auto copy = New();
  std::lock_guard lock(lock_);
  for (const auto& entry : entries_) copy->entries_.push_back(entry.DeepCopy());
  return copy;
}

// ---------------------------------------------------------------------------------------------
// ICefDictionaryValue

size_t ICefDictionaryValue::GetSize() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

bool ICefDictionaryValue::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
  return true;
}

bool ICefDictionaryValue::HasKey(const ustring& key) const {
  std::lock_guard lock(lock_);
  return entries_.contains(key);
}

std::vector<ustring> ICefDictionaryValue::GetKeys() const {
  std::lock_guard lock(lock_);
  std::vector<ustring> keys;
  // Keys come out in the map's sorted order, not in insertion order.
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  return keys;
}

bool ICefDictionaryValue::Remove(const ustring& key) {
  std::lock_guard lock(lock_);
  return entries_.erase(key) > 0;
}

TCefValueEntry ICefDictionaryValue::Entry(const ustring& key) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  return it == entries_.end() ? TCefValueEntry{} : it->second;
}

TCefValueType ICefDictionaryValue::GetType(const ustring& key) const { return Entry(key).type; }
bool ICefDictionaryValue::GetBool(const ustring& key) const { return ValueOr(Entry(key), VTYPE_BOOL, false); }
int ICefDictionaryValue::GetInt(const ustring& key) const { return ValueOr(Entry(key), VTYPE_INT, 0); }
double ICefDictionaryValue::GetDouble(const ustring& key) const { return NumberOf(Entry(key)); }
ustring ICefDictionaryValue::GetString(const ustring& key) const {
  return ValueOr(Entry(key), VTYPE_STRING, ustring());
}
ICefBinaryValueRef ICefDictionaryValue::GetBinary(const ustring& key) const {
  return ValueOr<ICefBinaryValueRef>(Entry(key), VTYPE_BINARY, nullptr);
}
ICefDictionaryValueRef ICefDictionaryValue::GetDictionary(const ustring& key) const {
  return ValueOr<ICefDictionaryValueRef>(Entry(key), VTYPE_DICTIONARY, nullptr);
}
ICefListValueRef ICefDictionaryValue::GetList(const ustring& key) const {
  return ValueOr<ICefListValueRef>(Entry(key), VTYPE_LIST, nullptr);
}

bool ICefDictionaryValue::Set(const ustring& key, TCefValueEntry entry) {
  std::lock_guard lock(lock_);
  // An existing key is overwritten, type included.
  entries_[key] = std::move(entry);
  return true;
}

bool ICefDictionaryValue::SetNull(const ustring& key) { return Set(key, {VTYPE_NULL, std::monostate{}}); }
bool ICefDictionaryValue::SetBool(const ustring& key, bool value) { return Set(key, {VTYPE_BOOL, value}); }
bool ICefDictionaryValue::SetInt(const ustring& key, int value) { return Set(key, {VTYPE_INT, value}); }
bool ICefDictionaryValue::SetDouble(const ustring& key, double value) { return Set(key, {VTYPE_DOUBLE, value}); }
bool ICefDictionaryValue::SetString(const ustring& key, const ustring& value) {
  return Set(key, {VTYPE_STRING, value});
}
bool ICefDictionaryValue::SetBinary(const ustring& key, const ICefBinaryValueRef& value) {
  return value && Set(key, {VTYPE_BINARY, value->Copy()});
}
bool ICefDictionaryValue::SetDictionary(const ustring& key, const ICefDictionaryValueRef& value) {
  return value && Set(key, {VTYPE_DICTIONARY, value->Copy()});
}
bool ICefDictionaryValue::SetList(const ustring& key, const ICefListValueRef& value) {
  return value && Set(key, {VTYPE_LIST, value->Copy()});
}

ICefDictionaryValueRef ICefDictionaryValue::Copy() const {
  auto copy = New();
  std::lock_guard lock(lock_);
  for (const auto& [key, entry] : entries_) copy->entries_.emplace(key, entry.DeepCopy());
  return copy;
}

// ---------------------------------------------------------------------------------------------

ICefProcessMessageRef ICefProcessMessage::Copy() const {
  // New gives the copy an empty argument list, which is then replaced by a deep copy.
  auto copy = New(name_);
  copy->arguments_ = arguments_->Copy();
  return copy;
}
