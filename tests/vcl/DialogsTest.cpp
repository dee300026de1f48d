// The confirmation dialog and the input box, answered the ways a user can.
#include <gtest/gtest.h>

#include "Dialogs.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

namespace {

TEST(Dialogs, ConfirmationGivesYesOrNo) {
  ScopedApplication app;
  // Each answer gets its own pass with a fresh box watcher.
  for (int button : {IDYES, IDNO}) {
    std::string text;
    // Presses the given button once the box appears, so MessageDlg returns without a user.
    OnMessageBox answer([&](HWND box) {
      text = MessageBoxText(box);
      PressButton(box, button);
    });
    // mbYes | mbNo offers both buttons; IDYES maps to mrYes and IDNO to mrNo.
    EXPECT_EQ(MessageDlg("Continue?", mtConfirmation, mbYes | mbNo), button == IDYES ? mrYes : mrNo);
    EXPECT_EQ(text, "Continue?");
  }
}

// The edit box and the OK button of an input box.
struct InputBoxParts {
  HWND edit = nullptr;
  HWND ok = nullptr;
};

// Keeps the Edit child and the Button whose text is OK, comparing class names without case;
// returning TRUE continues the enumeration.
BOOL CALLBACK CollectPart(HWND child, LPARAM param) {
  auto* parts = reinterpret_cast<InputBoxParts*>(param);
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  if (_stricmp(name, "Edit") == 0) parts->edit = child;
  if (_stricmp(name, "Button") == 0 && WindowText(child) == "OK") parts->ok = child;
  return TRUE;
}

InputBoxParts PartsOf(HWND box) {
  InputBoxParts parts;
  // The parts pointer reaches CollectPart through the LPARAM.
  EnumChildWindows(box, &CollectPart, reinterpret_cast<LPARAM>(&parts));
  return parts;
}

struct InputCase {
  const char* name;
  // Runs once the input box window is found, and answers it.
  std::function<void(HWND box)> answer;
  // The string InputBox must return.
  const char* expected;
};

class InputBoxAnswer : public testing::TestWithParam<InputCase> {};

TEST_P(InputBoxAnswer, GivesTheTextOrTheDefault) {
  ScopedApplication app;
  const char* caption = "\xCC\xE1\xCA\xBE";  // "提示"
  // The third argument finds the box by its caption among this thread's windows, with a limit of
  // 10000 given to the watcher.
  OnMessageBox answer(GetParam().answer, 10000, [&] { return FindThreadWindow(caption); });
  const AnsiString result = InputBox(caption, "Name:", "default");
  EXPECT_TRUE(answer.Fired());
  EXPECT_EQ(std::string(result.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, InputBoxAnswer,
    testing::Values(
        InputCase{"OkWithNewText",
                  [](HWND box) {
                    auto parts = PartsOf(box);
                    SetWindowTextA(parts.edit, "typed");
                    // Posted, not sent, so InputBox's own loop handles the click after this
                    // callback returns.
                    PostMessageA(parts.ok, BM_CLICK, 0, 0);
                  },
                  "typed"},
        InputCase{"EnterKey",
                  [](HWND box) {
                    auto parts = PartsOf(box);
                    SetWindowTextA(parts.edit, "entered");
                    // Enter in the edit box accepts the typed text.
                    PostMessageA(parts.edit, WM_KEYDOWN, VK_RETURN, 0);
                  },
                  "entered"},
        InputCase{"EscapeKey",
                  [](HWND box) {
                    auto parts = PartsOf(box);
                    SetWindowTextA(parts.edit, "dropped");
                    // Escape cancels, so the default comes back although the edit text changed.
                    PostMessageA(parts.edit, WM_KEYDOWN, VK_ESCAPE, 0);
                  },
                  "default"},
        InputCase{"CloseBox",
                  [](HWND box) {
                    SetWindowTextA(PartsOf(box).edit, "dropped");
                    // The close box cancels as well.
                    PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
                  },
                  "default"}),
    [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

}  // namespace
