#include "UnitDebugLog.h"

#include "twdebuglog.h"

int32_t WriteDebugLog(int32_t Level, const AnsiString& Source, const AnsiString& Place, const AnsiString& Message) {
  // c_str() gives "" for an empty text: the library never sees a null pointer.
  return DebugLog(Level, Source.c_str(), Place.c_str(), Message.c_str(), Source.Length(), Place.Length(),
                  Message.Length());
}
