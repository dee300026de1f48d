/*
 * Implements file and resource streams and the text of system error codes. TFileStream opens or
 * creates a file with access and sharing taken from bit fields of the mode. It reports open
 * failures with the system's message, and otherwise passes calls to the Win32 file functions.
 * TResourceStream locks a resource's memory and serves reads and seeks from it with its own
 * position. Writes and resizing are refused.
 */
#include "Streams.h"

#include <algorithm>
#include <cstring>

#include "SysUtils.h"

AnsiString SysErrorMessage(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (!buffer) return AnsiString();
  size_t n = length;
  while (n > 0 && (static_cast<unsigned char>(buffer[n - 1]) <= ' ' || buffer[n - 1] == '.')) --n;
  AnsiString text(buffer, n);
  LocalFree(buffer);
  return text;
}

// ---- TFileStream ----

TFileStream::TFileStream(const AnsiString& fileName, uint16_t mode) : fileName_(fileName) {
  static constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static constexpr DWORD kShare[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  // Bits 4 to 7 select the sharing; for example, index 2 gives FILE_SHARE_READ, and indexes of 5
  // or more give no sharing.
  const unsigned shareIndex = (mode & 0xF0) >> 4;
  const DWORD share = shareIndex < 5 ? kShare[shareIndex] : 0;
  // Creation always opens for reading and writing and replaces any existing file, whatever the
  // access bits say.
  if ((mode & fmCreate) == fmCreate) {
    handle_ = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE)
      throw EFCreateError(Format(kSFCreateErrorEx, {fileName, SysErrorMessage(GetLastError())}));
    return;
  }
  // The low two bits index kAccess, and the value 3 falls back to read access.
  const unsigned access = mode & 3;
  handle_ = CreateFileA(fileName.c_str(), access < 3 ? kAccess[access] : GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE)
    throw EFOpenError(Format(kSFOpenErrorEx, {fileName, SysErrorMessage(GetLastError())}));
}

TFileStream::~TFileStream() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  DWORD done = 0;
  if (count <= 0 || !ReadFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  DWORD done = 0;
  if (count <= 0 || !WriteFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
  return static_cast<int32_t>(done);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN : origin == TSeekOrigin::soCurrent ? FILE_CURRENT : FILE_END;
  // Returns -1 on failure, otherwise the new absolute position.
  if (!SetFilePointerEx(handle_, distance, &position, method)) return -1;
  return position.QuadPart;
}

void TFileStream::SetSize(int64_t size) {
  // The file is cut or extended at the end, and the old position is then restored, moved to the
  // new end if it lay beyond it.
  const int64_t position = Position();
  Seek(size, TSeekOrigin::soBeginning);
  if (!SetEndOfFile(handle_)) throw EStreamError(SysErrorMessage(GetLastError()));
  Seek(position < size ? position : size, TSeekOrigin::soBeginning);
}

// ---- TResourceStream ----

TResourceStream::TResourceStream(HMODULE module, const AnsiString& name, const char* type) {
  HRSRC info = FindResourceA(module, name.c_str(), type);
  if (!info) throw EResNotFound(Format(kSResNotFound, {name}));
  HGLOBAL data = LoadResource(module, info);
  // A missing resource and one whose data cannot be locked raise the same EResNotFound.
  memory_ = data ? static_cast<const char*>(LockResource(data)) : nullptr;
  if (!memory_) throw EResNotFound(Format(kSResNotFound, {name}));
  size_ = SizeofResource(module, info);
}

int32_t TResourceStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  // Reads are capped at the bytes left; for example, a 100-byte resource at position 90 gives 10
  // bytes for any larger count.
  const int64_t n = std::min<int64_t>(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TResourceStream::Write(const void*, int32_t) { throw EStreamError(kSCantWriteResourceStreamError); }

int64_t TResourceStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
  // Seeks clamp at 0 but not at size_; reads past the end then return 0.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TResourceStream::SetSize(int64_t) { throw EStreamError(kSCantWriteResourceStreamError); }
