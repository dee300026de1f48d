/*
 * Script values are tagged records: the kind picks which field holds the value, and objects,
 * arrays and functions also carry a property map. A date keeps its calendar fields and gets its
 * weekday from a day count that CefTimeToDateTime also uses. A context holds weak references to
 * its browser and frame. A thread-local pointer, set and restored by TCefv8ContextScope, tells
 * which context is current.
 */
#include "CefV8.h"

#include <cmath>
#include <limits>

#include "CefBrowser.h"

namespace {

thread_local ICefv8ContextRef gCurrentContext;

// Days from 1 January 1970 to the civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day ends a year; era is the 400-year cycle and doe the
  // day within it. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

TDateTime CefTimeToDateTime(const TCefTime& time) {
  // 30 December 1899 lies 25569 days before 1 January 1970.
  double days = static_cast<double>(DaysFromCivil(time.year, time.month, time.day_of_month) + 25569);
  double fraction = (time.hour * 3600000.0 + time.minute * 60000.0 + time.second * 1000.0 + time.millisecond) / 86400000.0;
  // Before the epoch the fraction counts away from zero: noon on 29 December 1899 has days -1 and
  // gives -1.5.
  return days >= 0 ? days + fraction : days - fraction;
}

bool TCefv8HandlerOwn::Execute(const ustring&, const ICefv8ValueRef&, const TCefv8ValueArray&, ICefv8ValueRef&,
                               ustring&) {
  // The base handles no call, so a function whose handler does not override this evaluates to
  // undefined.
  return false;
}

ICefv8ValueRef ICefv8Value::CreateUndefined() { return std::make_shared<ICefv8Value>(TKind::Undefined); }
ICefv8ValueRef ICefv8Value::CreateNull() { return std::make_shared<ICefv8Value>(TKind::Null); }

ICefv8ValueRef ICefv8Value::CreateBool(bool value) {
  auto v = std::make_shared<ICefv8Value>(TKind::Bool);
  v->bool_ = value;
  return v;
}

ICefv8ValueRef ICefv8Value::CreateInt(int32_t value) {
  auto v = std::make_shared<ICefv8Value>(TKind::Int);
  v->int_ = value;
  return v;
}

ICefv8ValueRef ICefv8Value::CreateUInt(uint32_t value) {
  auto v = std::make_shared<ICefv8Value>(TKind::UInt);
  v->uint_ = value;
  return v;
}

ICefv8ValueRef ICefv8Value::CreateDouble(double value) {
  auto v = std::make_shared<ICefv8Value>(TKind::Double);
  v->double_ = value;
  return v;
}

ICefv8ValueRef ICefv8Value::CreateDate(const TCefTime& value) {
  auto v = std::make_shared<ICefv8Value>(TKind::Date);
  v->date_ = value;
  // 1 January 1970 was a Thursday.
  int64_t days = DaysFromCivil(value.year, value.month, value.day_of_month);
  // In C++ the % of a negative count is negative, so adding 11 keeps the sum positive and maps day
  // 0 to 4 (Thursday); day -1 gives 10 % 7 = 3, Wednesday.
  v->date_.day_of_week = static_cast<int>(((days % 7) + 11) % 7);
  return v;
}

ICefv8ValueRef ICefv8Value::CreateString(const ustring& value) {
  auto v = std::make_shared<ICefv8Value>(TKind::String);
  v->string_ = value;
  return v;
}

ICefv8ValueRef ICefv8Value::CreateObject() { return std::make_shared<ICefv8Value>(TKind::Object); }

ICefv8ValueRef ICefv8Value::CreateArray(int length) {
  auto v = std::make_shared<ICefv8Value>(TKind::Array);
  // A negative length gives an empty array; new elements start as null holes that read as
  // undefined.
  v->elements_.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return v;
}

ICefv8ValueRef ICefv8Value::CreateFunction(const ustring& name, const ICefv8HandlerRef& handler) {
  auto v = std::make_shared<ICefv8Value>(TKind::Function);
  v->string_ = name;
  v->handler_ = handler;
  return v;
}

int32_t ICefv8Value::GetIntValue() const {
  switch (kind_) {
    case TKind::Int: return int_;
    case TKind::UInt: return static_cast<int32_t>(uint_);
    case TKind::Double:
      // Truncates toward zero; NaN, infinities and magnitudes from 2^31 up give 0, so
      // -2147483648.0 also gives 0.
      return std::isfinite(double_) && std::fabs(double_) < 2147483648.0 ? static_cast<int32_t>(double_) : 0;
    default: return 0;
  }
}

uint32_t ICefv8Value::GetUIntValue() const {
  switch (kind_) {
    // A negative int wraps, so -1 becomes 4294967295.
    case TKind::Int: return static_cast<uint32_t>(int_);
    case TKind::UInt: return uint_;
    case TKind::Double:
      return std::isfinite(double_) && double_ >= 0 && double_ < 4294967296.0 ? static_cast<uint32_t>(double_) : 0;
    default: return 0;
  }
}

double ICefv8Value::GetDoubleValue() const {
  switch (kind_) {
    case TKind::Int: return int_;
    case TKind::UInt: return uint_;
    case TKind::Double: return double_;
    default: return 0;
  }
}

bool ICefv8Value::HasValueByKey(const ustring& key) const { return IsObject() && properties_.contains(key); }

ICefv8ValueRef ICefv8Value::GetValueByKey(const ustring& key) const {
  auto it = properties_.find(key);
  // No object test is needed here, since only SetValueByKey fills properties_ and it refuses
  // non-objects.
  return it == properties_.end() ? nullptr : it->second.value;
}

bool ICefv8Value::SetValueByKey(const ustring& key, const ICefv8ValueRef& value, TCefV8PropertyAttributes attribute) {
  if (!IsObject() || !value) return false;
  auto it = properties_.find(key);
  if (it != properties_.end()) {
    if (it->second.attributes & V8_PROPERTY_ATTRIBUTE_READONLY) return false;
    it->second.value = value;  // an existing property keeps its attributes
    return true;
  }
  properties_.emplace(key, TProperty{value, attribute});
  return true;
}

bool ICefv8Value::DeleteValueByKey(const ustring& key) {
  auto it = properties_.find(key);
  // Deleting an absent key succeeds on an object and fails on any other kind.
  if (it == properties_.end()) return IsObject();
  if (it->second.attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE) return false;
  properties_.erase(it);
  return true;
}

std::vector<ustring> ICefv8Value::GetKeys() const {
  std::vector<ustring> keys;
  // std::map gives the keys sorted by UTF-16 code unit, not in insertion order.
  for (const auto& [key, property] : properties_)
    if (!(property.attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM)) keys.push_back(key);
  return keys;
}

ICefv8ValueRef ICefv8Value::GetValueByIndex(int index) const {
  if (kind_ != TKind::Array || index < 0 || static_cast<size_t>(index) >= elements_.size() || !elements_[index])
    return CreateUndefined();
  return elements_[index];
}

bool ICefv8Value::SetValueByIndex(int index, const ICefv8ValueRef& value) {
  if (kind_ != TKind::Array || index < 0 || !value) return false;
  // Writing past the end grows the array and leaves null holes between the old end and index.
  if (static_cast<size_t>(index) >= elements_.size()) elements_.resize(static_cast<size_t>(index) + 1);
  elements_[index] = value;
  return true;
}

ICefv8Context::ICefv8Context(const ICefBrowserRef& browser, const ICefFrameRef& frame)
    : browser_(browser), frame_(frame) {}

bool ICefv8Context::IsValid() const {
  auto frame = frame_.lock();
  // The context turns invalid through Invalidate, or when its frame is gone or no longer valid.
  return valid_ && frame && frame->IsValid();
}

ICefv8ContextRef ICefv8Context::Current() { return gCurrentContext; }

// Saving the previous context lets scopes nest: each destructor restores the one before it, so
// scopes must end in reverse order.
TCefv8ContextScope::TCefv8ContextScope(const ICefv8ContextRef& context) : previous_(gCurrentContext) {
  gCurrentContext = context;
}

TCefv8ContextScope::~TCefv8ContextScope() { gCurrentContext = previous_; }
