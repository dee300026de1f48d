#include "CefValues.h"

void ICefJsDialogCallback::Cont(bool success, const ustring& userInput) {
  std::function<void(bool, const ustring&)> done;
  {
    std::lock_guard lock(lock_);
    done = std::move(done_);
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
  items_.push_back({-1, {}});
  return true;
}

std::vector<ICefMenuModel::TItem> ICefMenuModel::Items() const {
  std::lock_guard lock(lock_);
  return items_;
}

bool ICefListValue::SetSize(size_t size) {
  std::lock_guard lock(lock_);
  entries_.resize(size);
  return true;
}

size_t ICefListValue::GetSize() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

TCefValueType ICefListValue::GetType(size_t index) const {
  std::lock_guard lock(lock_);
  return index < entries_.size() ? entries_[index].type : VTYPE_INVALID;
}

bool ICefListValue::GetBool(size_t index) const {
  std::lock_guard lock(lock_);
  return index < entries_.size() && entries_[index].type == VTYPE_BOOL && std::get<bool>(entries_[index].value);
}

int ICefListValue::GetInt(size_t index) const {
  std::lock_guard lock(lock_);
  return index < entries_.size() && entries_[index].type == VTYPE_INT ? std::get<int>(entries_[index].value) : 0;
}

double ICefListValue::GetDouble(size_t index) const {
  std::lock_guard lock(lock_);
  if (index >= entries_.size()) return 0;
  if (entries_[index].type == VTYPE_DOUBLE) return std::get<double>(entries_[index].value);
  if (entries_[index].type == VTYPE_INT) return std::get<int>(entries_[index].value);
  return 0;
}

ustring ICefListValue::GetString(size_t index) const {
  std::lock_guard lock(lock_);
  return index < entries_.size() && entries_[index].type == VTYPE_STRING ? std::get<ustring>(entries_[index].value)
                                                                          : ustring();
}

bool ICefListValue::Set(size_t index, TEntry entry) {
  std::lock_guard lock(lock_);
  if (index >= entries_.size()) entries_.resize(index + 1);
  entries_[index] = std::move(entry);
  return true;
}

bool ICefListValue::SetNull(size_t index) { return Set(index, {VTYPE_NULL, std::monostate{}}); }
bool ICefListValue::SetBool(size_t index, bool value) { return Set(index, {VTYPE_BOOL, value}); }
bool ICefListValue::SetInt(size_t index, int value) { return Set(index, {VTYPE_INT, value}); }
bool ICefListValue::SetDouble(size_t index, double value) { return Set(index, {VTYPE_DOUBLE, value}); }
bool ICefListValue::SetString(size_t index, const ustring& value) { return Set(index, {VTYPE_STRING, value}); }
