/*
 * Registers this module's window classes on first use and makes hidden message-only windows whose
 * messages go to a TUtilHandler. AllocateHWnd stores the handler pointer in the window's
 * GWLP_USERDATA, and UtilWndProc reads it back for each message. DeallocateHWnd clears that slot
 * before destroying the window, so late messages fall to DefWindowProcA. Classes are registered
 * under ModuleInstance, the image base of the module this code is linked into.
 */
#include "VclModule.h"

#include "Forms.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vcl_detail {
namespace {

constexpr char kUtilClass[] = "PelVclUtilWindow";
constexpr char kControlClass[] = "PelVclControl";
constexpr char kAppClass[] = "PelVclApplication";

LRESULT CALLBACK UtilWndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // This is zero until AllocateHWnd sets it, so messages sent during creation go to
  // DefWindowProcA.
  auto* handler = reinterpret_cast<TUtilHandler*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (handler && *handler) {
    TMessage message{msg, wParam, lParam, 0};
    bool handled = false;
    try {
      handled = (*handler)(message);
    } catch (...) {
      // An exception must not unwind through the system's window procedure, so it is reported and
      // the message counts as handled.
      if (Application) Application->HandleException(nullptr);
      handled = true;
    }
    if (handled) return message.Result;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

void RegisterOnce(const char* name, WNDPROC proc, UINT style, HBRUSH background) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // A class that already exists is kept, so the proc of the first ControlWindowClass call wins
  // over later ones.
  if (GetClassInfoExA(ModuleInstance(), name, &existing)) return;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  if (!RegisterClassExA(&wc)) throw EInvalidOperation("Error creating window class");
}

}  // namespace

HINSTANCE ModuleInstance() noexcept { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// A program's image base is the process's main module handle, and a DLL's is not.
bool ModuleIsLibrary() noexcept { return ModuleInstance() != GetModuleHandleA(nullptr); }

const char* ControlWindowClass(WNDPROC proc) {
  RegisterOnce(kControlClass, proc, CS_DBLCLKS, nullptr);
  return kControlClass;
}

const char* ApplicationWindowClass() {
  RegisterOnce(kAppClass, DefWindowProcA, 0, nullptr);
  return kAppClass;
}

HWND AllocateHWnd(TUtilHandler* handler) {
  RegisterOnce(kUtilClass, UtilWndProc, 0, nullptr);
  HWND window = CreateWindowExA(0, kUtilClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), nullptr);
  if (!window) throw EInvalidOperation("Error creating window");
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler));
  return window;
}

void DeallocateHWnd(HWND window) noexcept {
  if (!window) return;
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

}  // namespace vcl_detail
