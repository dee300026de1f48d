// TWUnitHMScheme: the resource handler of the "vexal" scheme, made by the engine once per request
// on its IO thread. It serves nothing yet: the engine's base handler cancels every request.
#pragma once

#include "CefResourceHandler.h"

class TTWHMScheme : public TCefResourceHandlerOwn {
 public:
  using TCefResourceHandlerOwn::TCefResourceHandlerOwn;
};
