/*
 * Gives each frame's page a script context on the renderer thread and connects the dialog and open
 * built-ins to the UI thread. A built-in posts a task to TID_UI and blocks on a TCefRendererReply
 * until the UI side gives the answer. CefRendererReleaseWaits wakes every such wait at once; the
 * waiting built-in throws TCefScriptAbort, and Guarded swallows it at the task's edge. The
 * handler, gReleased and every reply's fields are guarded by gWaitLock.
 */
#include "CefRenderer.h"

#include <condition_variable>
#include <mutex>

#include "CefBrowser.h"
#include "CefLog.h"
#include "CefPage.h"
#include "CefScript.h"
#include "CefThreads.h"
#include "CefValues.h"

namespace {

// One lock and one condition for every reply, so that the shutdown can release them all at once.
std::mutex gWaitLock;
std::condition_variable gWaitDone;
// Set by CefRendererReleaseWaits and cleared by CefRendererStart; a wait looks at it only while
// its reply is unanswered.
bool gReleased = false;
TCefContextCreatedHandler gOnContextCreated;

// alert, confirm, prompt and open of every context's global object. Renderer thread.
class TCefBuiltins : public TCefv8HandlerOwn {
 public:
  bool Execute(const ustring& name, const ICefv8ValueRef&, const TCefv8ValueArray& arguments, ICefv8ValueRef& retval,
               ustring&) override {
    auto context = ICefv8Context::Current();
    auto browser = context ? context->GetBrowser() : nullptr;
    auto frame = context ? context->GetFrame() : nullptr;
    // Outside a context with a live browser and frame the call is left unhandled.
    if (!browser || !frame) return false;
    if (name == u"alert") {
      Dialog(browser, frame, JSDIALOGTYPE_ALERT, Text(arguments, 0), u"");
      return true;
    }
    if (name == u"confirm") {
      // confirm yields only whether the dialog was accepted; prompt yields the typed text, or null
      // when it was not.
      auto [answered, text] = Dialog(browser, frame, JSDIALOGTYPE_CONFIRM, Text(arguments, 0), u"");
      retval = ICefv8Value::CreateBool(answered);
      return true;
    }
    if (name == u"prompt") {
      auto [answered, text] = Dialog(browser, frame, JSDIALOGTYPE_PROMPT, Text(arguments, 0), Text(arguments, 1));
      retval = answered ? ICefv8Value::CreateString(text) : ICefv8Value::CreateNull();
      return true;
    }
    if (name == u"open") {
      // A new empty object stands for the opened window; null when OpenPopup returns false or the
      // task could not be posted.
      retval = Open(browser, frame, Text(arguments, 0), Text(arguments, 1), Text(arguments, 2))
                   ? ICefv8Value::CreateObject()
                   : ICefv8Value::CreateNull();
      return true;
    }
    return false;
  }

 private:
  // Argument index as text; a missing or undefined one is empty.
  static ustring Text(const TCefv8ValueArray& arguments, size_t index) {
    if (index >= arguments.size() || !arguments[index] || arguments[index]->IsUndefined()) return {};
    return CefScriptToString(arguments[index]);
  }

  static std::pair<bool, ustring> Dialog(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                                         TCefJsDialogType type, const ustring& message, const ustring& defaultText) {
    auto reply = std::make_shared<TCefRendererReply>();
    auto callback = std::make_shared<ICefJsDialogCallback>(
        [reply](bool success, const ustring& userInput) { reply->Give(success, userInput); });
    ustring origin = frame->GetUrl();
    // The UI side holds the only reference from here on: a callback dropped unanswered answers False.
    CefPostTask(TID_UI, [browser, origin, type, message, defaultText, callback = std::move(callback)] {
      browser->RaiseJsDialog(origin, type, message, defaultText, callback);
    });
    bool success = false;
    ustring text;
    // Blocks this renderer thread with no time limit; on release the abort unwinds the script to
    // Guarded.
    if (!reply->Wait(success, text)) throw TCefScriptAbort{};
    return {success, text};
  }

  static bool Open(const ICefBrowserRef& browser, const ICefFrameRef& frame, const ustring& url, const ustring& name,
                   const ustring& features) {
    ustring target = url.empty() ? u"about:blank" : CefResolveUrl(frame->GetUrl(), url);
    // Any features text asks for a popup window; none gives a foreground tab.
    TCefWindowOpenDisposition disposition = features.empty() ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_POPUP;
    auto reply = std::make_shared<TCefRendererReply>();
    if (!CefPostTask(TID_UI, [browser, frame, target, name, disposition, reply] {
          reply->Give(browser->OpenPopup(frame, target, name, disposition), {});
        }))
      reply->Give(false, {});
    bool opened = false;
    ustring unused;
    if (!reply->Wait(opened, unused)) throw TCefScriptAbort{};
    return opened;
  }
};

// A new context for frame: the built-ins on its global object, then the application's handler.
ICefv8ContextRef NewContext(const ICefBrowserRef& browser, const ICefFrameRef& frame) {
  auto context = std::make_shared<ICefv8Context>(browser, frame);
  // The previous context is invalidated first, so a script loop still filling it stops at its
  // IsValid check.
  if (auto old = frame->GetV8Context()) old->Invalidate();
  frame->SetV8Context(context);
  // One handler object serves all four functions; Execute tells them apart by name.
  auto builtins = std::make_shared<TCefBuiltins>();
  for (const char16_t* name : {u"alert", u"confirm", u"prompt", u"open"})
    context->GetGlobal()->SetValueByKey(name, ICefv8Value::CreateFunction(name, builtins), V8_PROPERTY_ATTRIBUTE_NONE);
  TCefContextCreatedHandler handler;
  {
    std::lock_guard lock(gWaitLock);
    // Copied under the lock and called after it is released, because the handler may call alert,
    // whose Wait takes the same lock.
    handler = gOnContextCreated;
  }
  if (handler) {
    TCefv8ContextScope scope(context);
    try {
      handler(browser, frame, context);
    } catch (const std::exception& e) {
      try {
        CustomExceptionHandler("TCefApplication.OnContextCreated", e);
      } catch (...) {
        // raised again on request; a renderer task must not end the thread
      }
    }
  }
  return context;
}

// Runs one renderer task's work, keeping whatever it raises away from the thread.
template <class F>
void Guarded(const char* place, F&& work) {
  // TCefScriptAbort derives from nothing, so it reaches its own clause and ends the task silently;
  // other non-standard throws are logged.
  try {
    work();
  } catch (const std::exception& e) {
    try {
      CustomExceptionHandler(place, e);
    } catch (...) {
    }
  } catch (const TCefScriptAbort&) {
  } catch (...) {
    cef_log(__FILE__, __LINE__, LOGSEVERITY_ERROR, (std::string(place) + " error : unknown exception").c_str());
  }
}

}  // namespace

void TCefRendererReply::Give(bool success, const ustring& text) {
  {
    std::lock_guard lock(gWaitLock);
    // Later answers are ignored, so the first of several Give calls wins.
    if (given_) return;
    given_ = true;
    success_ = success;
    text_ = text;
  }
  // notify_all because every reply shares gWaitDone; waking a single waiter could wake one whose
  // reply is still empty.
  gWaitDone.notify_all();
}

bool TCefRendererReply::Wait(bool& success, ustring& text) {
  std::unique_lock lock(gWaitLock);
  gWaitDone.wait(lock, [this] { return given_ || gReleased; });
  // An answer given before the release still counts after it.
  if (!given_) return false;
  success = success_;
  text = text_;
  return true;
}

void CefRendererStart(TCefContextCreatedHandler onContextCreated) {
  std::lock_guard lock(gWaitLock);
  // Lets waits block again after an earlier release.
  gReleased = false;
  gOnContextCreated = std::move(onContextCreated);
}

void CefRendererReleaseWaits() {
  {
    std::lock_guard lock(gWaitLock);
    gReleased = true;
    // Contexts made after shutdown no longer run the application's handler.
    gOnContextCreated = nullptr;
  }
  gWaitDone.notify_all();
}

bool CefRendererReleased() {
  std::lock_guard lock(gWaitLock);
  return gReleased;
}

void CefRendererPageCommitted(const ICefFrameRef& frame, const ustring& url, const std::vector<ustring>& scripts) {
  Guarded("CefRenderer.PageCommitted", [&] {
    auto browser = frame->GetBrowser();
    // Nothing runs after shutdown or for a browser or frame that has gone.
    if (CefRendererReleased() || !browser || !frame->IsValid()) return;
    auto context = NewContext(browser, frame);
    for (const auto& script : scripts) {
      // Stops the remaining scripts once this context has been invalidated, as NewContext does
      // when the frame gets a new one.
      if (!context->IsValid()) break;
      CefRunScript(context, script, url, 1);
    }
  });
}

void CefRendererExecute(const ICefFrameRef& frame, const ustring& code, const ustring& scriptUrl, int startLine) {
  Guarded("CefRenderer.ExecuteJavaScript", [&] {
    auto browser = frame->GetBrowser();
    if (CefRendererReleased() || !browser || !frame->IsValid()) return;
    auto context = frame->GetV8Context();
    // Reuses the frame's context so globals persist between calls; a new one, with built-ins and
    // handler, is made only when missing.
    if (!context) context = NewContext(browser, frame);
    CefRunScript(context, code, scriptUrl, startLine);
  });
}
