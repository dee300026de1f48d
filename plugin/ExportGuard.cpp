/*
 * Reports an exception caught by GuardExport through Application, or to the debugger output when
 * Application is null.
 */
#include "ExportGuard.h"

#include <windows.h>

#include "Forms.h"

void ReportExportFailure() noexcept {
  if (Application) {
    Application->HandleException(nullptr);
  } else {
    OutputDebugStringA("Kestrane: an export failed without an application object to report to");
  }
}
