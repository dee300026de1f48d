/*
 * Holds the mutable request data that the engine passes between threads: header multimaps, post
 * data and its elements, requests, responses and one-shot callbacks. Every object guards its
 * fields with its own lock_, and getters return copies taken under it. Header names match without
 * ASCII letter case; duplicates stay in insertion order, and single lookups take the first match.
 * Copying headers between a request or response and a multimap takes the two locks one after the
 * other, never both at once.
 */
#include "CefRequest.h"

#include <atomic>

#include "CefMiscFunctions.h"

// ASCII case only: "Content-Type" matches "content-type".
bool CefSameHeaderName(const ustring& a, const ustring& b) { return CefLowerAscii(a) == CefLowerAscii(b); }

size_t ICefStringMultimap::GetSize() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

size_t ICefStringMultimap::FindCount(const ustring& key) const {
  std::lock_guard lock(lock_);
  size_t n = 0;
  // Each match adds 1 through the bool-to-size_t conversion.
  for (const auto& e : entries_) n += CefSameHeaderName(e.first, key);
  return n;
}

ustring ICefStringMultimap::GetEnumerate(const ustring& key, size_t valueIndex) const {
  std::lock_guard lock(lock_);
  for (const auto& e : entries_)
    if (CefSameHeaderName(e.first, key) && valueIndex-- == 0) return e.second;
  return {};
}

ustring ICefStringMultimap::GetKey(size_t index) const {
  std::lock_guard lock(lock_);
  // Positions follow insertion order; out of range gives an empty string.
  return index < entries_.size() ? entries_[index].first : ustring();
}

ustring ICefStringMultimap::GetValue(size_t index) const {
  std::lock_guard lock(lock_);
  return index < entries_.size() ? entries_[index].second : ustring();
}

bool ICefStringMultimap::Append(const ustring& key, const ustring& value) {
  std::lock_guard lock(lock_);
  // Duplicate keys are kept, so appending never fails.
  entries_.emplace_back(key, value);
  return true;
}

void ICefStringMultimap::Clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

std::vector<std::pair<ustring, ustring>> ICefStringMultimap::Entries() const {
  std::lock_guard lock(lock_);
  // A copy, so callers read it without holding this map's lock.
  return entries_;
}

void ICefPostDataElement::SetToEmpty() {
  std::lock_guard lock(lock_);
  type_ = PDE_TYPE_EMPTY;
  bytes_.clear();
  file_.clear();
}

void ICefPostDataElement::SetToFile(const ustring& fileName) {
  std::lock_guard lock(lock_);
  type_ = PDE_TYPE_FILE;
  bytes_.clear();
  file_ = fileName;
}

void ICefPostDataElement::SetToBytes(size_t size, const void* bytes) {
  std::lock_guard lock(lock_);
  type_ = PDE_TYPE_BYTES;
  // The size bytes are copied in, so the caller keeps ownership of its buffer.
  bytes_.assign(static_cast<const char*>(bytes), size);
  file_.clear();
}

TCefPostDataElementType ICefPostDataElement::GetType() const {
  std::lock_guard lock(lock_);
  return type_;
}

ustring ICefPostDataElement::GetFile() const {
  std::lock_guard lock(lock_);
  return file_;
}

size_t ICefPostDataElement::GetBytesCount() const {
  std::lock_guard lock(lock_);
  // Zero for empty and file elements.
  return type_ == PDE_TYPE_BYTES ? bytes_.size() : 0;
}

size_t ICefPostDataElement::GetBytes(size_t size, void* bytes) const {
  std::lock_guard lock(lock_);
  if (type_ != PDE_TYPE_BYTES || !bytes) return 0;
  // Copies at most size bytes and returns how many, so a short buffer receives a prefix.
  size_t n = std::min(size, bytes_.size());
  std::copy_n(bytes_.data(), n, static_cast<char*>(bytes));
  return n;
}

size_t ICefPostData::GetElementCount() const {
  std::lock_guard lock(lock_);
  return elements_.size();
}

std::vector<ICefPostDataElementRef> ICefPostData::GetElements() const {
  std::lock_guard lock(lock_);
  return elements_;
}

bool ICefPostData::AddElement(const ICefPostDataElementRef& element) {
  // A null element is refused before the lock is taken.
  if (!element) return false;
  std::lock_guard lock(lock_);
  elements_.push_back(element);
  return true;
}

bool ICefPostData::RemoveElement(const ICefPostDataElementRef& element) {
  std::lock_guard lock(lock_);
  for (auto it = elements_.begin(); it != elements_.end(); ++it)
    if (*it == element) {
      elements_.erase(it);
      return true;
    }
  return false;
}

void ICefPostData::RemoveElements() {
  std::lock_guard lock(lock_);
  elements_.clear();
}

uint64_t ICefRequest::NextIdentifier() {
  // Atomic and shared by every request, so identifiers differ across threads; they start at 1.
  static std::atomic<uint64_t> next{1};
  return next++;
}

ustring ICefRequest::GetUrl() const {
  std::lock_guard lock(lock_);
  return url_;
}

void ICefRequest::SetUrl(const ustring& url) {
  std::lock_guard lock(lock_);
  url_ = url;
}

ustring ICefRequest::GetReferrerUrl() const {
  std::lock_guard lock(lock_);
  return referrerUrl_;
}

void ICefRequest::SetReferrer(const ustring& referrerUrl) {
  std::lock_guard lock(lock_);
  referrerUrl_ = referrerUrl;
}

TCefTransitionType ICefRequest::GetTransitionType() const {
  std::lock_guard lock(lock_);
  return transitionType_;
}

void ICefRequest::SetTransitionType(TCefTransitionType type) {
  std::lock_guard lock(lock_);
  transitionType_ = type;
}

ustring ICefRequest::GetMethod() const {
  std::lock_guard lock(lock_);
  if (!method_.empty()) return method_;
  // With no method set, or an empty one, the method follows the post data: POST when there is any,
  // GET otherwise.
  return postData_ ? u"POST" : u"GET";
}

void ICefRequest::SetMethod(const ustring& method) {
  std::lock_guard lock(lock_);
  method_ = method;
}

void ICefRequest::GetHeaderMap(const ICefStringMultimapRef& headerMap) const {
  if (!headerMap) return;
  std::vector<std::pair<ustring, ustring>> copy;
  {
    std::lock_guard lock(lock_);
    // Copied under this lock and written to headerMap after it is released, so the two locks are
    // never held together.
    copy = headers_;
  }
  // headerMap's former entries are replaced, not merged.
  headerMap->Clear();
  for (const auto& e : copy) headerMap->Append(e.first, e.second);
}

void ICefRequest::SetHeaderMap(const ICefStringMultimapRef& headerMap) {
  // The other map is read before this lock is taken; a null map clears the headers.
  auto entries = headerMap ? headerMap->Entries() : std::vector<std::pair<ustring, ustring>>{};
  std::lock_guard lock(lock_);
  headers_ = std::move(entries);
}

ustring ICefRequest::GetHeaderByName(const ustring& name) const {
  std::lock_guard lock(lock_);
  for (const auto& e : headers_)
    if (CefSameHeaderName(e.first, name)) return e.second;
  return {};
}

void ICefRequest::SetHeaderByName(const ustring& name, const ustring& value, bool overwrite) {
  std::lock_guard lock(lock_);
  for (auto& e : headers_)
    if (CefSameHeaderName(e.first, name)) {
      // Only the first match changes, and other entries with that name stay; without overwrite the
      // existing value is kept. A new entry keeps the name's case as given.
      if (overwrite) e.second = value;
      return;
    }
  headers_.emplace_back(name, value);
}

ICefPostDataRef ICefRequest::GetPostData() const {
  std::lock_guard lock(lock_);
  return postData_;
}

void ICefRequest::SetPostData(const ICefPostDataRef& postData) {
  std::lock_guard lock(lock_);
  postData_ = postData;
}

// Response fields are plain locked reads and writes; status, error and charset are stored
// unchecked.
int ICefResponse::GetStatus() const {
  std::lock_guard lock(lock_);
  return status_;
}
void ICefResponse::SetStatus(int status) {
  std::lock_guard lock(lock_);
  status_ = status;
}
ustring ICefResponse::GetStatusText() const {
  std::lock_guard lock(lock_);
  return statusText_;
}
void ICefResponse::SetStatusText(const ustring& text) {
  std::lock_guard lock(lock_);
  statusText_ = text;
}
ustring ICefResponse::GetMimeType() const {
  std::lock_guard lock(lock_);
  return mimeType_;
}
void ICefResponse::SetMimeType(const ustring& mimeType) {
  std::lock_guard lock(lock_);
  mimeType_ = mimeType;
}
ustring ICefResponse::GetCharset() const {
  std::lock_guard lock(lock_);
  return charset_;
}
void ICefResponse::SetCharset(const ustring& charset) {
  std::lock_guard lock(lock_);
  charset_ = charset;
}
int ICefResponse::GetError() const {
  std::lock_guard lock(lock_);
  return error_;
}
void ICefResponse::SetError(int error) {
  std::lock_guard lock(lock_);
  error_ = error;
}

ustring ICefResponse::GetHeaderByName(const ustring& name) const {
  std::lock_guard lock(lock_);
  for (const auto& e : headers_)
    if (CefSameHeaderName(e.first, name)) return e.second;
  return {};
}

void ICefResponse::SetHeaderByName(const ustring& name, const ustring& value, bool overwrite) {
  std::lock_guard lock(lock_);
  for (auto& e : headers_)
    if (CefSameHeaderName(e.first, name)) {
      if (overwrite) e.second = value;
      return;
    }
  headers_.emplace_back(name, value);
}

void ICefResponse::GetHeaderMap(const ICefStringMultimapRef& headerMap) const {
  if (!headerMap) return;
  std::vector<std::pair<ustring, ustring>> copy;
  {
    std::lock_guard lock(lock_);
    copy = headers_;
  }
  headerMap->Clear();
  for (const auto& e : copy) headerMap->Append(e.first, e.second);
}

void ICefResponse::SetHeaderMap(const ICefStringMultimapRef& headerMap) {
  auto entries = headerMap ? headerMap->Entries() : std::vector<std::pair<ustring, ustring>>{};
  std::lock_guard lock(lock_);
  headers_ = std::move(entries);
}

namespace {
void Finish(std::mutex& lock, std::function<void(bool)>& done, bool ok) {
  std::function<void(bool)> f;
  {
    std::lock_guard guard(lock);
    // Moved out and nulled under the lock so at most one call of Cont or Cancel runs it, from any
    // thread; nulling is needed because a moved-from function has no guaranteed state.
    f = std::move(done);
    done = nullptr;
  }
  // Called after the lock is released, so the callback may call back into the same object.
  if (f) f(ok);
}
}  // namespace

void ICefCallback::Cont() { Finish(lock_, done_, true); }
void ICefCallback::Cancel() { Finish(lock_, done_, false); }
// Cont passes allow through; Cancel always denies.
void ICefRequestCallback::Cont(bool allow) { Finish(lock_, done_, allow); }
void ICefRequestCallback::Cancel() { Finish(lock_, done_, false); }
