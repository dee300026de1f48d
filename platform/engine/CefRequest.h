// CefRequest: the engine's request and response objects, their header map and post data, and the
// callbacks that resume a waiting request. All are counted (see CefTypes.h); each object guards
// itself, so any thread may use it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CefTypes.h"

// A string multimap: keys may repeat, and the order of appending is kept.
class ICefStringMultimap {
 public:
  static ICefStringMultimapRef New() { return std::make_shared<ICefStringMultimap>(); }

  size_t GetSize() const;
  size_t FindCount(const ustring& key) const;  // keys compare without letter case
  ustring GetEnumerate(const ustring& key, size_t valueIndex) const;
  ustring GetKey(size_t index) const;
  ustring GetValue(size_t index) const;
  bool Append(const ustring& key, const ustring& value);
  void Clear();
  std::vector<std::pair<ustring, ustring>> Entries() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<ustring, ustring>> entries_;
};

class ICefPostDataElement {
 public:
  static ICefPostDataElementRef New() { return std::make_shared<ICefPostDataElement>(); }

  bool IsReadOnly() const { return false; }
  void SetToEmpty();
  void SetToFile(const ustring& fileName);
  void SetToBytes(size_t size, const void* bytes);
  TCefPostDataElementType GetType() const;
  ustring GetFile() const;
  size_t GetBytesCount() const;
  // Copies up to size bytes into bytes; returns how many were copied.
  size_t GetBytes(size_t size, void* bytes) const;

 private:
  mutable std::mutex lock_;
  TCefPostDataElementType type_ = PDE_TYPE_EMPTY;
  std::string bytes_;
  ustring file_;
};

class ICefPostData {
 public:
  static ICefPostDataRef New() { return std::make_shared<ICefPostData>(); }

  bool IsReadOnly() const { return false; }
  size_t GetElementCount() const;
  std::vector<ICefPostDataElementRef> GetElements() const;
  bool AddElement(const ICefPostDataElementRef& element);
  bool RemoveElement(const ICefPostDataElementRef& element);
  void RemoveElements();

 private:
  mutable std::mutex lock_;
  std::vector<ICefPostDataElementRef> elements_;
};

class ICefRequest {
 public:
  static ICefRequestRef New() { return std::make_shared<ICefRequest>(); }

  ustring GetUrl() const;
  void SetUrl(const ustring& url);
  ustring GetMethod() const;  // "GET" unless set; "POST" once post data is set
  void SetMethod(const ustring& method);
  // Copies the request's headers into headerMap (which is cleared first).
  void GetHeaderMap(const ICefStringMultimapRef& headerMap) const;
  // Replaces the request's headers with a copy of headerMap.
  void SetHeaderMap(const ICefStringMultimapRef& headerMap);
  ustring GetHeaderByName(const ustring& name) const;
  void SetHeaderByName(const ustring& name, const ustring& value, bool overwrite);
  ICefPostDataRef GetPostData() const;
  void SetPostData(const ICefPostDataRef& postData);
  uint64_t GetIdentifier() const { return identifier_; }
  // The page that started the navigation (an iframe's parent page, a popup's opener); empty when
  // the application started it.
  ustring GetReferrerUrl() const;
  void SetReferrer(const ustring& referrerUrl);
  // TT_EXPLICIT (the application's own load) unless the engine set another.
  TCefTransitionType GetTransitionType() const;
  void SetTransitionType(TCefTransitionType type);

 private:
  mutable std::mutex lock_;
  ustring url_;
  ustring method_;
  std::vector<std::pair<ustring, ustring>> headers_;
  ICefPostDataRef postData_;
  ustring referrerUrl_;
  TCefTransitionType transitionType_ = TT_EXPLICIT;
  uint64_t identifier_ = NextIdentifier();
  static uint64_t NextIdentifier();
};

class ICefResponse {
 public:
  static ICefResponseRef New() { return std::make_shared<ICefResponse>(); }

  int GetStatus() const;
  void SetStatus(int status);
  ustring GetStatusText() const;
  void SetStatusText(const ustring& text);
  ustring GetMimeType() const;
  void SetMimeType(const ustring& mimeType);
  ustring GetCharset() const;
  void SetCharset(const ustring& charset);
  int GetError() const;
  void SetError(int error);
  // Empty when the header is absent; names compare without letter case.
  ustring GetHeaderByName(const ustring& name) const;
  // Sets the header; with overwrite an existing value is replaced, without it one is kept.
  void SetHeaderByName(const ustring& name, const ustring& value, bool overwrite);
  void GetHeaderMap(const ICefStringMultimapRef& headerMap) const;
  void SetHeaderMap(const ICefStringMultimapRef& headerMap);

 private:
  mutable std::mutex lock_;
  int status_ = 0;
  int error_ = 0;
  ustring statusText_, mimeType_, charset_;
  std::vector<std::pair<ustring, ustring>> headers_;
};

// Resumes or cancels a request that a resource handler holds. Calls after the first are ignored.
class ICefCallback {
 public:
  explicit ICefCallback(std::function<void(bool)> done) : done_(std::move(done)) {}
  void Cont();
  void Cancel();

 private:
  std::mutex lock_;
  std::function<void(bool)> done_;
};

// Lets a request go on (allow True) or stops it after OnBeforeResourceLoad. Calls after the first
// are ignored.
class ICefRequestCallback {
 public:
  explicit ICefRequestCallback(std::function<void(bool)> done) : done_(std::move(done)) {}
  void Cont(bool allow);
  void Cancel();

 private:
  std::mutex lock_;
  std::function<void(bool)> done_;
};

// Keys of headers compare without letter case.
bool CefSameHeaderName(const ustring& a, const ustring& b);
