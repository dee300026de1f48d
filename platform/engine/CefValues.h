// CefValues: the small engine objects that the browser events hand to their handlers: the
// JavaScript dialog callback, the context-menu model and parameters, list values and process
// messages. Counted (see CefTypes.h); each guards itself, so any thread may use it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "CefTypes.h"

// Answers a JavaScript dialog; calls after the first are ignored.
class ICefJsDialogCallback {
 public:
  explicit ICefJsDialogCallback(std::function<void(bool success, const ustring& userInput)> done)
      : done_(std::move(done)) {}
  void Cont(bool success, const ustring& userInput);

 private:
  std::mutex lock_;
  std::function<void(bool, const ustring&)> done_;
};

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

// A list of typed entries; an entry never set reports VTYPE_INVALID (no value).
class ICefListValue {
 public:
  static ICefListValueRef New() { return std::make_shared<ICefListValue>(); }
  bool SetSize(size_t size);
  size_t GetSize() const;
  TCefValueType GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  ustring GetString(size_t index) const;
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const ustring& value);

 private:
  struct TEntry {
    TCefValueType type = VTYPE_INVALID;
    std::variant<std::monostate, bool, int, double, ustring> value;
  };
  bool Set(size_t index, TEntry entry);
  mutable std::mutex lock_;
  std::vector<TEntry> entries_;
};

class ICefProcessMessage {
 public:
  static ICefProcessMessageRef New(const ustring& name) { return std::make_shared<ICefProcessMessage>(name); }
  explicit ICefProcessMessage(ustring name) : name_(std::move(name)) {}
  ustring GetName() const { return name_; }
  ICefListValueRef GetArgumentList() const { return arguments_; }
  bool IsValid() const { return true; }

 private:
  ustring name_;
  ICefListValueRef arguments_ = ICefListValue::New();
};
