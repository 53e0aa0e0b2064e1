// Forms and dialogs as people meet them: a new user refused by the server, résumés of people
// who wrote none, bookmarks, the file dialog, and the post office's own start.
#include <string>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

// A new user whose id is taken: the server says so as soon as the id is typed, and again when
// OK sends the form anyway; the form stays open with what was typed and the server's reason,
// to be mended and sent again.
TEST_F(Journey, ANewUserWhoseIdIsTakenIsRefusedAndTheFormStays) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "carol", "Carol", "Carter", "pw-carol"));
  ASSERT_TRUE(d.ChooseMenu(kNewUser)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New User"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  auto refused = [&] {
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.AlertText().find("[1031]") != std::string::npos; }))
        << Shown(d) << admin.Log();
    EXPECT_TRUE(d.Key(VK_RETURN));
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  };
  ASSERT_TRUE(d.Type("carol\t"));
  refused();
  ASSERT_TRUE(d.ClickBox("New User", kLastName)) << Shown(d);
  ASSERT_TRUE(d.Type("Cole\t"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kLastName) == "Cole";
  })) << Shown(d);

  // OK all the same: refused again, and nothing typed is lost.
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  refused();
  const TreeWindow* form = d.last().Titled("New User");
  ASSERT_NE(form, nullptr) << Shown(d);
  EXPECT_EQ(d.last().BoxText(*form, kUserId), "carol");
  EXPECT_EQ(d.last().BoxText(*form, kLastName), "Cole");

  // Another id, and OK again: this time the user is made and the form goes.
  ASSERT_TRUE(d.ClickBox("New User", kUserId)) << Shown(d);
  ASSERT_TRUE(d.Type("caroline\t"));  // a click in a box chooses its text whole
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kUserId) == "caroline";
  })) << Shown(d);
  ASSERT_TRUE(d.ClickBox("New User", kPasswordBox)) << Shown(d);
  ASSERT_TRUE(d.Type("pw-other\t"));
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New User") == nullptr || t.Alert() != nullptr; }))
      << Shown(d);
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  Client& caroline = StartClient();
  EXPECT_TRUE(caroline.LogIn("caroline", "pw-other")) << Shown(*caroline.driver) << caroline.Log();
}

}  // namespace
