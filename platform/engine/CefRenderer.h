// CefRenderer: the engine's renderer side. It runs on the renderer thread (TID_RENDERER), a thread
// of the program distinct from the UI thread, and owns the frames' script contexts:
//   - each page that commits in a frame gets a new context; GlobalCEFApp->OnContextCreated runs for
//     it, then the page's script elements run in it, in document order;
//   - ExecuteJavaScript runs code in the frame's current context (made first when the frame has
//     none yet);
//   - the built-in functions alert, confirm, prompt and open live on every context's global object
//     (window.open is open); the first three raise OnJsdialog on the UI thread and wait for the
//     answer, open raises OnBeforePopup and opens the URL in a top-level browser of its own unless
//     the handler cancels it.
// A script waits for an answer without a bound, since a user may take long; the engine's shutdown
// releases every wait and stops the scripts.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CefTypes.h"
#include "CefV8.h"

// The answer that another thread gives to a waiting script.
class TCefRendererReply {
 public:
  // Any thread; the first answer counts.
  void Give(bool success, const ustring& text);
  // Renderer thread: waits until answered; False when the engine shuts down first.
  bool Wait(bool& success, ustring& text);

 private:
  bool given_ = false;
  bool success_ = false;
  ustring text_;
};

using TCefContextCreatedHandler =
    std::function<void(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ICefv8ContextRef& context)>;

// Engine start-up: readies the renderer with the application's context-created handler.
void CefRendererStart(TCefContextCreatedHandler onContextCreated);
// Engine shutdown: ends every wait for good and keeps scripts from running from now on.
void CefRendererReleaseWaits();
bool CefRendererReleased();

// Thrown through a script when its wait was released; the script stops without an error.
struct TCefScriptAbort {};

// Renderer thread: a new context for the page that committed in frame at url, then its scripts.
void CefRendererPageCommitted(const ICefFrameRef& frame, const ustring& url, const std::vector<ustring>& scripts);
// Renderer thread: code in frame's current context.
void CefRendererExecute(const ICefFrameRef& frame, const ustring& code, const ustring& scriptUrl, int startLine);
