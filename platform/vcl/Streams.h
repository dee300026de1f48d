// Streams: file and resource streams of the class library, on the run-time layer's TStream.
//
// TFileStream      a Win32 file. Open modes combine an access (fmOpenRead/Write/ReadWrite) with a
//                  share mode; fmShareExclusive lets no other handle read or write the file, and
//                  an open fails while any other handle to it is open. Failures raise EFOpenError
//                  "Cannot open file \"%s\". %s" / EFCreateError "Cannot create file \"%s\". %s",
//                  the second %s the system's error text.
// TResourceStream  the bytes of a named resource (RT_RCDATA, RT_BITMAP, ...) of a module, read
//                  only; a missing resource raises EResNotFound "Resource %s not found".
#pragma once

#include <windows.h>

#include <cstdint>

#include "AnsiString.h"
#include "Classes.h"
#include "Exception.h"

class EFileStreamError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EFileStreamError { using EFileStreamError::EFileStreamError; };
class EFCreateError : public EFileStreamError { using EFileStreamError::EFileStreamError; };
class EResNotFound : public Exception { using Exception::Exception; };

inline constexpr char kSFOpenErrorEx[] = "Cannot open file \"%s\". %s";
inline constexpr char kSFCreateErrorEx[] = "Cannot create file \"%s\". %s";
inline constexpr char kSResNotFound[] = "Resource %s not found";
inline constexpr char kSCantWriteResourceStreamError[] = "Can't write to a read-only resource stream";

inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// The system's text for an error code, without trailing blanks, line breaks and full stops.
AnsiString SysErrorMessage(DWORD error);

class TFileStream : public TStream {
 public:
  TFileStream(const AnsiString& fileName, uint16_t mode);
  ~TFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const AnsiString& FileName() const noexcept { return fileName_; }
  HANDLE Handle() const noexcept { return handle_; }

 private:
  AnsiString fileName_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class TResourceStream : public TStream {
 public:
  // type: RT_RCDATA, RT_BITMAP or a type name; module 0: the program.
  TResourceStream(HMODULE module, const AnsiString& name, const char* type);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;  // raises EStreamError
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;  // raises EStreamError
  int64_t Size() override { return size_; }

  const void* Memory() const noexcept { return memory_; }

 private:
  const char* memory_ = nullptr;  // in the module's image: lives as long as the module
  int64_t size_ = 0;
  int64_t position_ = 0;
};
