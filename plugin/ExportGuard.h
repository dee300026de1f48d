// ExportGuard: the wall between the library's exports and the host. An exception raised inside an
// export is reported the way the class library reports one (the held application object's
// OnException, or its error box) and goes no further.
#pragma once

void ReportExportFailure() noexcept;  // inside a catch block only

template <class Body>
void GuardExport(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    ReportExportFailure();
  }
}
