// Resource streams and bitmaps read from a module built with windres, and the image control.
#include <gtest/gtest.h>

#include "ExtCtrls.h"
#include "Forms.h"
#include "Streams.h"
#include "VclTestSupport.h"

namespace {

class Resources : public testing::Test {
 protected:
  void SetUp() override {
    // The library holds the resources under test; the loop below checks the program's own image as
    // well.
    module_ = LoadLibraryA("vcl_test_res.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

COLORREF PixelOf(const TBitmap& bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  // GetPixel needs the bitmap selected into a memory DC; the old object goes back before the DC is
  // deleted.
  HGDIOBJ old = SelectObject(dc, bitmap.Handle());
  COLORREF colour = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return colour;
}

TEST_F(Resources, RcDataStreamGivesTheBytes) {
  for (HMODULE module : {module_, HMODULE{nullptr}}) {  // 0: the program's own resources
    TResourceStream stream(module, "GREETING", RT_RCDATA);
    // Eleven bytes with a zero in the middle, so the size does not come from a search for zero.
    ASSERT_EQ(stream.Size(), 11);
    char bytes[16] = {};
    // A read of 16 returns only the 11 available; the next read, at the end, returns 0.
    EXPECT_EQ(stream.Read(bytes, 16), 11);
    EXPECT_EQ(std::string(bytes, 11), std::string("hello\0world", 11));
    EXPECT_EQ(stream.Read(bytes, 16), 0);
    char one = 0;
    // The resource stream refuses writes.
    EXPECT_THROW(stream.WriteBuffer(&one, 1), EStreamError);
  }
}

TEST_F(Resources, MissingResourceNamesIt) {
  struct Case {
    const char* name;
    const char* type;
  };
  // A resource is found by name and type together: GREETING exists here only as data and LOGO only
  // as a bitmap.
  for (const Case& c : {Case{"NOSUCH", RT_RCDATA}, Case{"GREETING", RT_BITMAP}, Case{"LOGO", RT_RCDATA}}) {
    try {
      TResourceStream stream(module_, c.name, c.type);
      ADD_FAILURE() << c.name;
    } catch (const EResNotFound& e) {
      // The message names the missing resource.
      EXPECT_EQ(std::string(e.Message().c_str()), std::string("Resource ") + c.name + " not found");
    }
  }
}

TEST_F(Resources, BitmapsLoadAsDibsWithTheirPixels) {
  TBitmap logo;
  logo.LoadFromResourceName(module_, "LOGO");
  EXPECT_EQ(logo.Width(), 5);
  EXPECT_EQ(logo.Height(), 3);
  DIBSECTION dib{};
  // GetObjectA fills a whole DIBSECTION only for a DIB section, so the returned size shows the
  // bitmap's kind.
  ASSERT_EQ(GetObjectA(logo.Handle(), sizeof dib, &dib), static_cast<int>(sizeof dib));  // a DIB section
  EXPECT_EQ(PixelOf(logo, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(PixelOf(logo, 4, 0), RGB(0, 255, 0));
  EXPECT_EQ(PixelOf(logo, 0, 2), RGB(0, 0, 255));

  TBitmap title;
  title.LoadFromResourceName(module_, "MAINTITLE");  // 8 bits with a palette
  EXPECT_EQ(title.Width(), 7);
  EXPECT_EQ(title.Height(), 4);
  EXPECT_EQ(PixelOf(title, 0, 0), RGB(255, 0, 255));
  EXPECT_EQ(PixelOf(title, 6, 3), RGB(255, 255, 0));
}

TEST_F(Resources, ImageAutoSizeTakesTheBitmapSizeOtherwiseKeepsItsOwn) {
  ScopedApplication app;
  TOwnedPtr<TForm> form(NewForm<TForm>(nullptr));
  auto* fixed = new TImage(form.get());
  fixed->SetBounds(8, 8, 82, 19);
  fixed->SetParent(form.get());
  auto* sized = new TImage(form.get());
  sized->SetBounds(28, 33, 348, 36);
  sized->SetAutoSize(true);
  sized->SetParent(form.get());
  form->Show();
  // Both load after Show; only the autosizing image takes the bitmap's size.
  fixed->Picture().Bitmap().LoadFromResourceName(module_, "LOGO");
  sized->Picture().Bitmap().LoadFromResourceName(module_, "MAINTITLE");
  RECT rc;
  GetClientRect(sized->Handle(), &rc);
  EXPECT_EQ(rc.right, 7);
  EXPECT_EQ(rc.bottom, 4);
  GetClientRect(fixed->Handle(), &rc);
  EXPECT_EQ(rc.right, 82);
  EXPECT_EQ(rc.bottom, 19);
  // A failed load leaves the picture as it was.
  EXPECT_THROW(fixed->Picture().Bitmap().LoadFromResourceName(module_, "NOSUCH"), EResNotFound);
  // Width is still 5, from LOGO.
  EXPECT_EQ(fixed->Picture().Width(), 5);
}

TEST(Bitmap, MalformedBytesAreRefused) {
  TMemoryStream stream;
  // The BM signature is there, but the header bytes that follow are not a valid bitmap.
  const char junk[] = "BMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  stream.WriteBuffer(junk, sizeof junk);
  stream.SetPosition(0);
  TBitmap bitmap;
  EXPECT_THROW(bitmap.LoadFromStream(stream), EInvalidGraphic);
  // The refused load leaves the bitmap empty.
  EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
