// UnitHostLink: the transport of the host link, used by the browser form (WriteMsg, FormCreate,
// FormDestroy) and its reader thread (ReadMsg): the names of the pipe and events, opening them,
// writing one framed message and reading one. Every step is traced to the debugger output.
//
// Frame, both directions: int32 cmd, int32 DataLength (little-endian), DataLength bytes of text.
#pragma once

#include <windows.h>

#include <cstdint>

#include "AnsiString.h"

class TCriticalSection;

AnsiString HostPipeName(const AnsiString& Suffix);         // \\.\pipe\tarnwel\webrecord\<suffix>
AnsiString HostServerEventName(const AnsiString& Suffix);  // Global\TarnwelEvent<suffix>server
AnsiString HostClientEventName(const AnsiString& Suffix);  // Global\TarnwelEvent<suffix>client
AnsiString HostSchemeEventName(const AnsiString& Suffix);  // Global\TarnwelEventScheme<suffix>

// Bodies above this are not taken in: the reader reads them off the pipe in pieces and delivers the
// message with an empty text, so that it stays in step with the host.
inline constexpr int32_t kMaxHostDataLength = 64 * 1024 * 1024;
inline constexpr DWORD kHostHeaderSize = 8;

void TraceDebug(const AnsiString& Text);  // OutputDebugStringA

struct THostLinkHandles {
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  HANDLE ServerEvent = nullptr;
  HANDLE ClientEvent = nullptr;
  HANDLE SchemeEvent = nullptr;
};

// Opens (never creates) the pipe and the three events, tracing each failure and the scheme event's
// handle. The pipe is opened as a client that the server may identify but not impersonate, for
// overlapped I/O: a read that waits for the host holds no write up.
THostLinkHandles OpenHostLink(const AnsiString& Suffix);

// The body that goes out for Text: "EmptyData" for an empty text.
AnsiString HostMessageBody(const AnsiString& Text);
// Traces a message that will not be written: the start of its write, then why it is dropped.
void DropHostMessage(int32_t Cmd, const AnsiString& Text, const char* Why);

// What ends a wait on the pipe before the host has done its part: Stop (set by this side) and
// HostEnd (the host's process, signalled once it has ended). Either may be none.
struct THostLinkEnds {
  HANDLE Stop = nullptr;
  HANDLE HostEnd = nullptr;
};

// Writes one message: "EmptyData" for an empty text; WriteLock is held from the first byte to the
// client event, so messages of several threads never interleave and each is followed by its own
// signal. Each write is waited for to its end, or until one of Ends cuts it short. Reports nothing
// to the caller; returns false when the message went out in part, for a writer that must not follow
// it with another (the host would read that one's bytes as the rest of this one).
bool WriteHostMessage(HANDLE Pipe, HANDLE ClientEvent, TCriticalSection& WriteLock, int32_t Cmd,
                      const AnsiString& Text, const THostLinkEnds& Ends = {});

enum class TReadResult {
  Delivered,  // Cmd and Data hold a message (Data empty for a DataLength of 0 or less, or above
              // kMaxHostDataLength)
  Broken,     // the pipe is broken or no longer readable: the reader should end
  Stopped,    // StopEvent was set while the message was still coming; it is dropped
};

// Reads one message from the pipe as OpenHostLink opens it, taking its bytes as they arrive; writes
// go on meanwhile. A failed read is retried a bounded number of times; a broken pipe, StopEvent or
// HostEnd (when given) while the rest is awaited ends the reading at once (HostEnd as a broken
// pipe: a host that has ended may have left its end of the pipe open in another process), and a
// partly read message is dropped.
TReadResult ReadHostMessage(HANDLE Pipe, int32_t& Cmd, AnsiString& Data, HANDLE StopEvent = nullptr,
                            HANDLE HostEnd = nullptr);

// Whether a whole header waits in the pipe, so that the reader starts on a message only once it has
// come. Ask only between messages.
bool HostHeaderWaiting(HANDLE Pipe);

// Whether the host's end of the pipe is gone (the host closed it or has ended).
bool HostPipeBroken(HANDLE Pipe);
