/*
 * Checks the conversion between bare CR and the control's CR LF, the cap on one insertion, and the
 * input-method calls when no input method loads.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/objects/edittext.h"

namespace {

TEST(EditTextTest, LineEndsBetweenProgramAndControl) {
  struct Case {
    std::string in, control;
  } cases[] = {
      {"a\rb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\r", "\r\n"}, {"", ""}, {"x\r\r", "x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditTextToControl(c.in.data(), static_cast<int32_t>(c.in.size())), c.control) << c.in;
  }
  // A short text made mostly of line ends doubles in length and still converts whole.
  const std::string crs(499, '\r');
  const std::string wide = EditTextToControl(crs.data(), 499);
  EXPECT_EQ(wide.size(), 998u);
  EXPECT_EQ(EditTextFromControl(wide.data(), static_cast<int32_t>(wide.size())), crs);
}

TEST(EditTextTest, InsertionLimitIsReported) {
  // Starts true so that the first EXPECT_FALSE proves the call writes the flag even when nothing
  // is cut.
  bool cut = true;
  EXPECT_EQ(EditInsertLength(1024, &cut), 1024);
  EXPECT_FALSE(cut);
  EXPECT_EQ(EditInsertLength(2000, &cut), 1024);
  EXPECT_TRUE(cut);
}

TEST(EditTextTest, WithoutAnInputMethodTheServiceAnswersMinusOne) {
  EXPECT_EQ(ImeLoad(), 0);
  EXPECT_EQ(ImeAvailable(), 0);
  // After a load that answers 0, these calls still return -1 for a null window, and ImeUnload is
  // called all the same.
  EXPECT_EQ(ImeGetVirtualKey(nullptr), -1);
  EXPECT_EQ(ImeEndComposition(nullptr, 1), -1);
  EXPECT_EQ(ImeSetCandidateWindow(nullptr, POINT{1, 2}, nullptr), -1);
  ImeUnload();
}

}  // namespace
