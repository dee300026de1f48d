/*
 * Converts text between the 8-bit ANSI code page and UTF-16, and decodes strict UTF-8. On Windows
 * each direction calls the system conversion twice: once with no output buffer to get the length,
 * then again to fill a buffer of that size. Elsewhere a thread-local iconv converter per direction
 * runs over the input. Each time it stops at a sequence it cannot convert, the caller writes one
 * "?" in its place, moves past that sequence and resumes. The UTF-8 decoder is shared by both
 * builds.
 */
#include "CodePage.h"

#include <cstdint>

#include "Exception.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

#ifdef _WIN32

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  // The first call writes nothing and returns the number of UTF-16 units, which sizes the output
  // before the second call fills it.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

AnsiString WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  // Counts the bytes needed without writing them, so Allocate can size the result exactly.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  AnsiString out = AnsiString::Allocate(n);
  WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), out.Unique(), n, nullptr, nullptr);
  return out;
}

#else

namespace {

// One converter per direction and thread: iconv descriptors carry state and are not shareable.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // iconv_open signals an unsupported pair by returning (iconv_t)-1; the exception names both
    // encodings.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw Exception(AnsiString("Code page converter missing: ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can into out; returns false at an unconvertible or incomplete sequence,
  // with in/left pointing at it.
  bool Run(const char*& in, std::size_t& left, std::string& out) {
    // Resets the descriptor's shift state, so a run that stopped part-way earlier leaves nothing
    // behind for this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[1024];
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      // E2BIG only means the 1024-byte buffer filled up; the loop flushes it and continues. Any
      // other error stops the run with in and left at the offending sequence.
      std::size_t r = iconv(cd_, const_cast<char**>(&in), &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

Converter& ToWide() {
  // Opened on the first call in each thread, which is also where a missing converter throws.
  thread_local Converter c("UTF-16LE", "CP936");
  return c;
}

Converter& ToAnsi() {
  thread_local Converter c("CP936", "UTF-16LE");
  return c;
}

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
  std::string bytes;
  const char* in = text.data();
  std::size_t left = text.size();
  // Example: bytes 0x81 0x20 fail together, because 0x81 is a lead byte with a byte after it,
  // giving one "?". The same lead byte as the last byte skips just itself.
  while (!ToWide().Run(in, left, bytes)) {
    auto lead = static_cast<unsigned char>(*in);
    std::size_t skip = lead >= 0x81 && lead <= 0xFE && left >= 2 ? 2 : 1;
    // A "?" followed by a zero byte is the UTF-16LE form of "?", so the pairing below stays
    // aligned.
    bytes.append("?\0", 2);
    in += skip;
    left -= skip;
  }
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Low byte first: the bytes 0x3F 0x00 become u'?'.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return out;
}

AnsiString WideToAnsi(std::u16string_view text) {
  std::string units;
  units.reserve(text.size() * 2);
  for (char16_t c : text) {
    units += static_cast<char>(c & 0xFF);
    units += static_cast<char>(c >> 8);
  }
  std::string out;
  const char* in = units.data();
  std::size_t left = units.size();
  // The input is whole 16-bit units, so an unmapped unit is skipped two bytes at a time and yields
  // one '?'.
  while (!ToAnsi().Run(in, left, out)) {
    out += '?';
    in += 2;
    left -= 2;
  }
  return AnsiString(std::string_view(out));
}

#endif

std::u16string AnsiToWide(const AnsiString& text) { return AnsiToWide(text.View()); }

bool Utf8ToWide(std::string_view bytes, std::u16string& out) {
  out.clear();
  // Each input byte yields at most one UTF-16 unit, so this reserve always suffices.
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp, minimum;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1Fu, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0Fu, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07u, minimum = 0x10000;
    } else {
      out.clear();  // a continuation byte, an overlong C0/C1 lead, or F5..FF
      return false;
    }
    // The lead byte needs extra bytes after it. Example: n = 3, i = 1 and lead E2 (extra 2) leaves
    // only one byte after it, so the input is refused.
    if (n - i <= static_cast<std::size_t>(extra)) {
      out.clear();
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      cp = cp << 6 | (c & 0x3Fu);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. F4 90 80 80
    // exceeds 0x10FFFF.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.clear();
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD83D and the low unit
      // 0xDE00.
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}
