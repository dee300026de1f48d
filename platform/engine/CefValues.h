// CefValues: the small engine objects that the browser events hand to their handlers: the
// JavaScript dialog callback, the context-menu model and parameters, binary, list and dictionary
// values and process messages. Counted (see CefTypes.h); each guards itself, so any thread may use it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "CefTypes.h"

// Answers a JavaScript dialog; calls after the first are ignored. A callback released without an
// answer answers (False, "") as it goes, so a script never waits on a dialog that nobody shows.
class ICefJsDialogCallback {
 public:
  explicit ICefJsDialogCallback(std::function<void(bool success, const ustring& userInput)> done)
      : done_(std::move(done)) {}
  ~ICefJsDialogCallback();
  ICefJsDialogCallback(const ICefJsDialogCallback&) = delete;
  ICefJsDialogCallback& operator=(const ICefJsDialogCallback&) = delete;
  void Cont(bool success, const ustring& userInput);

 private:
  std::mutex lock_;
  std::function<void(bool, const ustring&)> done_;
};

// Command ids of the engine's default context-menu items.
inline constexpr int MENU_ID_BACK = 100;
inline constexpr int MENU_ID_FORWARD = 101;
inline constexpr int MENU_ID_RELOAD = 102;
inline constexpr int MENU_ID_STOPLOAD = 104;
inline constexpr int MENU_ID_SELECT_ALL = 118;

// Items of a context menu; a model left empty shows no menu.
class ICefMenuModel {
 public:
  struct TItem {
    int commandId;  // -1 for a separator
    ustring label;
  };
  static ICefMenuModelRef New() { return std::make_shared<ICefMenuModel>(); }
  bool Clear();
  size_t GetCount() const;
  bool AddItem(int commandId, const ustring& label);
  bool AddSeparator();
  std::vector<TItem> Items() const;

 private:
  mutable std::mutex lock_;
  std::vector<TItem> items_;
};

class ICefContextMenuParams {
 public:
  int XCoord = 0;
  int YCoord = 0;
  ustring PageUrl;
  ustring FrameUrl;
};

enum TCefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
};

class ICefBinaryValue;
using ICefBinaryValueRef = std::shared_ptr<ICefBinaryValue>;

// Bytes; unchangeable once made.
class ICefBinaryValue {
 public:
  static ICefBinaryValueRef New(const void* data, size_t size);
  explicit ICefBinaryValue(std::string bytes) : bytes_(std::move(bytes)) {}
  bool IsValid() const { return true; }
  size_t GetSize() const { return bytes_.size(); }
  // Copies up to bufferSize bytes from dataOffset on into buffer; gives the number copied.
  size_t GetData(void* buffer, size_t bufferSize, size_t dataOffset) const;
  const std::string& Bytes() const { return bytes_; }
  ICefBinaryValueRef Copy() const { return std::make_shared<ICefBinaryValue>(bytes_); }

 private:
  const std::string bytes_;
};

// One typed entry of a list or dictionary. A binary, dictionary or list entry holds a copy of the
// value it was given, so a container never reaches itself.
struct TCefValueEntry {
  TCefValueType type = VTYPE_INVALID;
  std::variant<std::monostate, bool, int, double, ustring, ICefBinaryValueRef, ICefDictionaryValueRef, ICefListValueRef>
      value;
  TCefValueEntry DeepCopy() const;
};

// A list of typed entries; an entry never set reports VTYPE_INVALID (no value). A Set beyond the
// end grows the list. Getters of a nested dictionary or list give the entry's own value.
class ICefListValue {
 public:
  static ICefListValueRef New() { return std::make_shared<ICefListValue>(); }
  bool IsValid() const { return true; }
  bool SetSize(size_t size);
  size_t GetSize() const;
  bool Clear();
  bool Remove(size_t index);
  TCefValueType GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  ustring GetString(size_t index) const;
  ICefBinaryValueRef GetBinary(size_t index) const;
  ICefDictionaryValueRef GetDictionary(size_t index) const;
  ICefListValueRef GetList(size_t index) const;
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const ustring& value);
  bool SetBinary(size_t index, const ICefBinaryValueRef& value);
  bool SetDictionary(size_t index, const ICefDictionaryValueRef& value);
  bool SetList(size_t index, const ICefListValueRef& value);
  ICefListValueRef Copy() const;

 private:
  TCefValueEntry Entry(size_t index) const;
  bool Set(size_t index, TCefValueEntry entry);
  mutable std::mutex lock_;
  std::vector<TCefValueEntry> entries_;
};

// Typed entries by key; an absent key reports VTYPE_INVALID.
class ICefDictionaryValue {
 public:
  static ICefDictionaryValueRef New() { return std::make_shared<ICefDictionaryValue>(); }
  bool IsValid() const { return true; }
  size_t GetSize() const;
  bool Clear();
  bool HasKey(const ustring& key) const;
  std::vector<ustring> GetKeys() const;
  bool Remove(const ustring& key);
  TCefValueType GetType(const ustring& key) const;
  bool GetBool(const ustring& key) const;
  int GetInt(const ustring& key) const;
  double GetDouble(const ustring& key) const;
  ustring GetString(const ustring& key) const;
  ICefBinaryValueRef GetBinary(const ustring& key) const;
  ICefDictionaryValueRef GetDictionary(const ustring& key) const;
  ICefListValueRef GetList(const ustring& key) const;
  bool SetNull(const ustring& key);
  bool SetBool(const ustring& key, bool value);
  bool SetInt(const ustring& key, int value);
  bool SetDouble(const ustring& key, double value);
  bool SetString(const ustring& key, const ustring& value);
  bool SetBinary(const ustring& key, const ICefBinaryValueRef& value);
  bool SetDictionary(const ustring& key, const ICefDictionaryValueRef& value);
  bool SetList(const ustring& key, const ICefListValueRef& value);
  ICefDictionaryValueRef Copy() const;

 private:
  TCefValueEntry Entry(const ustring& key) const;
  bool Set(const ustring& key, TCefValueEntry entry);
  mutable std::mutex lock_;
  std::map<ustring, TCefValueEntry> entries_;
};

// A named message with an argument list, sent between the engine's browser and renderer sides.
// Sending delivers a copy, so the sender's later changes do not reach the receiver.
class ICefProcessMessage {
 public:
  static ICefProcessMessageRef New(const ustring& name) { return std::make_shared<ICefProcessMessage>(name); }
  explicit ICefProcessMessage(ustring name) : name_(std::move(name)) {}
  ustring GetName() const { return name_; }
  ICefListValueRef GetArgumentList() const { return arguments_; }
  bool IsValid() const { return true; }
  ICefProcessMessageRef Copy() const;

 private:
  ustring name_;
  ICefListValueRef arguments_ = ICefListValue::New();
};
