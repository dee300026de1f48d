// CefV8: script values, script function handlers and script contexts of the engine's renderer side.
//
// Values, handlers and contexts belong to the renderer thread: the engine creates a context for a
// frame each time a page commits there, raises GlobalCEFApp->OnContextCreated for it and runs the
// page's scripts in it, all on that thread; handlers run there too. Create and read values only
// there (in OnContextCreated, in a handler's Execute).
//
// Kinds and their type tests: undefined, null, Boolean, int (a signed 32-bit integer), uint (an
// unsigned 32-bit integer), double, date, string, object, array, function. The number tests are
// cumulative: IsUInt holds for a non-negative int, IsDouble for every number, so test IsInt before
// IsDouble to tell them apart.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CefTypes.h"

class ICefv8Value;
class TCefv8HandlerOwn;
using ICefv8ValueRef = std::shared_ptr<ICefv8Value>;
using ICefv8HandlerRef = std::shared_ptr<TCefv8HandlerOwn>;
using TCefv8ValueArray = std::vector<ICefv8ValueRef>;

// Calendar fields of a date; month 1-12, day_of_week 0 (Sunday) to 6.
struct TCefTime {
  int year = 0;
  int month = 0;
  int day_of_week = 0;
  int day_of_month = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Days since 30 December 1899 with the time of day as the fraction (before that day the fraction
// counts away from zero), from the fields as they stand: no time-zone conversion.
TDateTime CefTimeToDateTime(const TCefTime& time);

// Attributes of an object's property, as bits.
using TCefV8PropertyAttributes = int32_t;
inline constexpr TCefV8PropertyAttributes V8_PROPERTY_ATTRIBUTE_NONE = 0;
inline constexpr TCefV8PropertyAttributes V8_PROPERTY_ATTRIBUTE_READONLY = 1;
inline constexpr TCefV8PropertyAttributes V8_PROPERTY_ATTRIBUTE_DONTENUM = 2;
inline constexpr TCefV8PropertyAttributes V8_PROPERTY_ATTRIBUTE_DONTDELETE = 4;

// Base of the handlers behind script functions. Execute runs on the renderer thread for each call
// of a function created with the handler: name is the function's name, object the receiver,
// arguments the call's values in order. Set retval to give the call a result (none: undefined);
// set exception to throw it as the script's error, which stops the script. Return True when the
// call was handled; an unhandled call evaluates to undefined.
class TCefv8HandlerOwn {
 public:
  TCefv8HandlerOwn() = default;
  virtual ~TCefv8HandlerOwn() = default;
  virtual bool Execute(const ustring& name, const ICefv8ValueRef& object, const TCefv8ValueArray& arguments,
                       ICefv8ValueRef& retval, ustring& exception);
};

class ICefv8Value {
 public:
  enum class TKind { Undefined, Null, Bool, Int, UInt, Double, Date, String, Object, Array, Function };

  static ICefv8ValueRef CreateUndefined();
  static ICefv8ValueRef CreateNull();
  static ICefv8ValueRef CreateBool(bool value);
  static ICefv8ValueRef CreateInt(int32_t value);
  static ICefv8ValueRef CreateUInt(uint32_t value);
  static ICefv8ValueRef CreateDouble(double value);
  static ICefv8ValueRef CreateDate(const TCefTime& value);
  static ICefv8ValueRef CreateString(const ustring& value);
  static ICefv8ValueRef CreateObject();
  static ICefv8ValueRef CreateArray(int length);
  // A function named name whose calls go to handler; the function holds the handler.
  static ICefv8ValueRef CreateFunction(const ustring& name, const ICefv8HandlerRef& handler);

  explicit ICefv8Value(TKind kind) : kind_(kind) {}

  TKind Kind() const { return kind_; }
  bool IsValid() const { return true; }
  bool IsUndefined() const { return kind_ == TKind::Undefined; }
  bool IsNull() const { return kind_ == TKind::Null; }
  bool IsBool() const { return kind_ == TKind::Bool; }
  bool IsInt() const { return kind_ == TKind::Int; }
  bool IsUInt() const { return kind_ == TKind::UInt || (kind_ == TKind::Int && int_ >= 0); }
  bool IsDouble() const { return kind_ == TKind::Int || kind_ == TKind::UInt || kind_ == TKind::Double; }
  bool IsDate() const { return kind_ == TKind::Date; }
  bool IsString() const { return kind_ == TKind::String; }
  // Arrays and functions are objects too, as in the language.
  bool IsObject() const { return kind_ == TKind::Object || kind_ == TKind::Array || kind_ == TKind::Function; }
  bool IsArray() const { return kind_ == TKind::Array; }
  bool IsFunction() const { return kind_ == TKind::Function; }

  // Each getter gives its kind's value, a number getter any number's; other kinds give 0 or empty.
  bool GetBoolValue() const { return kind_ == TKind::Bool && bool_; }
  int32_t GetIntValue() const;
  uint32_t GetUIntValue() const;
  double GetDoubleValue() const;
  TCefTime GetDateValue() const { return kind_ == TKind::Date ? date_ : TCefTime{}; }
  ustring GetStringValue() const { return kind_ == TKind::String ? string_ : ustring(); }

  // Properties of an object (also of an array or a function). SetValueByKey fails on a non-object
  // and on a read-only property; DeleteValueByKey on a property marked DONTDELETE.
  bool HasValueByKey(const ustring& key) const;
  ICefv8ValueRef GetValueByKey(const ustring& key) const;  // none when absent
  bool SetValueByKey(const ustring& key, const ICefv8ValueRef& value, TCefV8PropertyAttributes attribute);
  bool DeleteValueByKey(const ustring& key);
  std::vector<ustring> GetKeys() const;

  // Elements of an array; reading a hole or past the end gives undefined.
  int GetArrayLength() const { return kind_ == TKind::Array ? static_cast<int>(elements_.size()) : 0; }
  ICefv8ValueRef GetValueByIndex(int index) const;
  bool SetValueByIndex(int index, const ICefv8ValueRef& value);

  ustring GetFunctionName() const { return kind_ == TKind::Function ? string_ : ustring(); }
  ICefv8HandlerRef GetFunctionHandler() const { return handler_; }

 private:
  struct TProperty {
    ICefv8ValueRef value;
    TCefV8PropertyAttributes attributes;
  };
  TKind kind_;
  bool bool_ = false;
  int32_t int_ = 0;
  uint32_t uint_ = 0;
  double double_ = 0;
  TCefTime date_;
  ustring string_;  // a string's text, a function's name
  std::map<ustring, TProperty> properties_;
  std::vector<ICefv8ValueRef> elements_;
  ICefv8HandlerRef handler_;
};

// The script context of one page in one frame: its global object, its browser and frame.
class ICefv8Context {
 public:
  ICefv8Context(const ICefBrowserRef& browser, const ICefFrameRef& frame);

  // The context whose script or handler runs on the calling thread; none outside of them.
  static ICefv8ContextRef Current();

  ICefBrowserRef GetBrowser() const { return browser_.lock(); }
  ICefFrameRef GetFrame() const { return frame_.lock(); }
  ICefv8ValueRef GetGlobal() const { return global_; }
  // False once its frame has shown another page or has gone.
  bool IsValid() const;
  bool IsSame(const ICefv8ContextRef& other) const { return other.get() == this; }

  // Engine side, renderer thread.
  void Invalidate() { valid_ = false; }

 private:
  std::weak_ptr<ICefBrowser> browser_;
  std::weak_ptr<ICefFrame> frame_;
  ICefv8ValueRef global_ = ICefv8Value::CreateObject();
  bool valid_ = true;
};

// Makes context the current one of the calling thread while it lives.
class TCefv8ContextScope {
 public:
  explicit TCefv8ContextScope(const ICefv8ContextRef& context);
  ~TCefv8ContextScope();
  TCefv8ContextScope(const TCefv8ContextScope&) = delete;
  TCefv8ContextScope& operator=(const TCefv8ContextScope&) = delete;

 private:
  ICefv8ContextRef previous_;
};
