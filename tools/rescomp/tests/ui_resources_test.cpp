/*
 * Compiles dialog, menu, accelerator and image statements through ParseManifestText and checks the
 * binary resources they produce. Dialogs and menus are read back with the platform's own template
 * readers, so writer and reader are tested against each other; accelerators and images are
 * compared byte by byte. The image test first writes a PNG to a temporary folder and passes a
 * manifest path there, so that the relative file name resolves. Find picks a resource out of the
 * Manifest by numeric type and id or name.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "platform/user/dialog_template.h"
#include "platform/win32/menus.h"
#include "testing/temp_folder.h"
#include "tools/rescomp/manifest.h"
#include "tools/rescomp/ui_resources.h"

namespace {

using vell::rescomp::Manifest;
using vell::rescomp::ParseManifestText;
using vell::rescomp::Resource;

// The path matters only where a statement names a file: the image test passes one inside its
// temporary folder, the others keep the default.
Manifest Parse(const std::string& text, const std::string& path = "/nowhere/test.vrc") {
  Manifest m;
  std::string error;
  EXPECT_TRUE(ParseManifestText(text, path, &m, &error)) << error;
  return m;
}

std::string ParseError(const std::string& text) {
  Manifest m;
  std::string error;
  EXPECT_FALSE(ParseManifestText(text, "/nowhere/test.vrc", &m, &error)) << text;
  return error;
}

// Covers numeric types only. A resource with a name keeps id 0, so a named one is looked up with
// id 0 and its upper-case name. The pointer refers into m.resources and holds only while that
// vector is unchanged.
const Resource* Find(const Manifest& m, uint16_t type, uint16_t id, const std::string& name = "") {
  for (const Resource& r : m.resources) {
    if (r.type_name.empty() && r.type_id == type && r.id == id && r.name == name) return &r;
  }
  return nullptr;
}

// The statement covers each way a control can get its class, text and style. The euro sign is
// three bytes in UTF-8 and the single byte 0x80 in code page 1252.
TEST(UiResources, DialogTemplateReadsBackAsWritten) {
  Manifest m = Parse(
      "dialog 1 10 20 200 100 \"Alert \xE2\x82\xAC\" font 8 \"MS Shell Dlg\"\n"
      "  control \"Static\" \"Message\" 1006 8 8 180 40\n"
      "  control \"Button\" \"&OK\" 1001 8 70 50 14 style \"BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP\"\n"
      "  control \"Edit\" \"\" 1007 8 50 100 12 style \"ES_PASSWORD|0x80\" exstyle \"WS_EX_CLIENTEDGE\"\n"
      "  control \"Static\" \"#5\" 20 0 0 20 20 style \"SS_ICON | NOT_VISIBLE\"\n"
      "  control \"MyClass\" \"x\" 30 0 0 1 1\n"
      "  control \"Static\" \"#1 Choice\" 31 0 0 1 1\n"
      "end\n"
      "string 1 \"after\"\n");
  const Resource* r = Find(m, 5, 1);
  ASSERT_NE(r, nullptr);
  // The string statement behind the dialog must still be read, which shows that the block stops at
  // its own "end".
  EXPECT_EQ(m.strings.at(1).text, "after");
  vell::user::DialogTemplate t;
  ASSERT_TRUE(vell::user::ParseDialogTemplate(r->data.data(), r->data.size(), &t));
  EXPECT_EQ(t.title, "Alert \x80");
  // No style was given, so these are the defaults, with DS_SETFONT added by the font option.
  EXPECT_EQ(t.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.cy, 100);
  EXPECT_TRUE(t.has_font);
  EXPECT_EQ(t.point_size, 8);
  EXPECT_EQ(t.face, "MS Shell Dlg");
  ASSERT_EQ(t.items.size(), 6u);
  EXPECT_EQ(t.items[0].cls, "Static");
  EXPECT_EQ(t.items[0].id, 1006u);
  EXPECT_EQ(t.items[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP));
  EXPECT_EQ(t.items[1].cls, "Button");
  EXPECT_EQ(t.items[1].text, "&OK");
  EXPECT_EQ(t.items[1].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP));
  // A given style replaces the class defaults: WS_BORDER and WS_TABSTOP are gone, and
  // ES_AUTOHSCROLL is present only because the statement lists 0x80.
  EXPECT_EQ(t.items[2].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | ES_PASSWORD | ES_AUTOHSCROLL));
  EXPECT_EQ(t.items[2].ex_style, static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_EQ(t.items[3].text_ordinal, 5);
  EXPECT_EQ(t.items[3].style & WS_VISIBLE, 0u);
  EXPECT_EQ(t.items[4].cls, "MyClass");
  // The '#' is followed by more than digits, so this stays a text and the ordinal is -1.
  EXPECT_EQ(t.items[5].text, "#1 Choice");
  EXPECT_EQ(t.items[5].text_ordinal, -1);
}

// The nested popup and the items marked as last in their level are what a wrong template would
// break first: the loader would then see too many or too few entries.
TEST(UiResources, MenuTemplateLoadsIntoAMenu) {
  Manifest m = Parse(
      "menu \"MenuBar\"\n"
      "  popup \"&File\"\n"
      "    item \"&Open...\\tCtrl+O\" 101\n"
      "    separator\n"
      "    popup \"Recent\" grayed\n"
      "      item \"one\" 201 checked\n"
      "    end\n"
      "    item \"E&xit\" 102 menubreak\n"
      "  end\n"
      "  item \"&Help\" 900\n"
      "end\n");
  ASSERT_EQ(m.resources.size(), 1u);
  const Resource& r = m.resources[0];
  EXPECT_EQ(r.type_id, 4);
  EXPECT_EQ(r.name, "MENUBAR");
  HMENU menu = LoadMenuFromTemplate(r.data.data(), r.data.size());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(file, nullptr);
  // Open, the separator, the Recent popup and Exit; "one" belongs to the level below.
  EXPECT_EQ(GetMenuItemCount(file), 4);
  char text[64];
  GetMenuStringA(file, 101, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "&Open...\tCtrl+O");
  // The separator and the popup have no command id to search for, so they are addressed by
  // position.
  EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(file, 2, MF_BYPOSITION) & MF_GRAYED);
  // Command 201 sits two levels down; a search by command from the top menu goes into submenus.
  EXPECT_TRUE(GetMenuState(menu, 201, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 102, MF_BYCOMMAND) & MF_MENUBREAK);
  EXPECT_EQ(GetMenuItemID(menu, 1), 900u);
  DestroyMenu(menu);
}

// Each entry is flags, key, command and a zero word, low byte first. The flags add up as 0x01 +
// 0x08 = 0x09 for virtkey control and 0x01 + 0x04 + 0x10 = 0x15 for virtkey shift alt; ^C gives
// key 3.
TEST(UiResources, AcceleratorEntriesAreFourWordsWithTheLastMarked) {
  Manifest m = Parse(
      "accelerators 7\n"
      "  key 0x4F 101 virtkey control\n"
      "  key \"^C\" 102\n"
      "  key \"a\" 103 virtkey shift alt\n"
      "  key 0x73 104 virtkey\n"
      "end\n");
  ASSERT_EQ(m.resources.size(), 1u);
  const std::vector<uint8_t> want = {0x09, 0, 0x4F, 0, 101, 0, 0, 0,   //
                                     0x00, 0, 0x03, 0, 102, 0, 0, 0,   //
                                     0x15, 0, 0x41, 0, 103, 0, 0, 0,   // "a" as a virtual key is A
                                     0x81, 0, 0x73, 0, 104, 0, 0, 0};  // last: 0x80; 0x73 stays F4
  EXPECT_EQ(m.resources[0].data, want);
  EXPECT_EQ(m.resources[0].type_id, 9);
}

// Expects four bytes per pixel, top row first. The row stride of 0 tells libpng that the rows are
// packed without gaps. Returns false if the file could not be written.
bool WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

TEST(UiResources, IconsCursorsAndBitmapsComeFromPngFiles) {
  vell::testing::TempDataFolder dir;
  // 2x2: red opaque, green opaque / blue opaque, transparent.
  std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};
  ASSERT_TRUE(WritePng(dir.path() + "/img.png", 2, 2, px));
  Manifest m = Parse(
      "icon 1 \"img.png\" \"img.png\"\n"
      "cursor 2 \"img.png\" hotspot 1 0\n"
      "bitmap \"LOGO\" \"img.png\"\n",
      dir.path() + "/app.vrc");
  // Two icon images (ids 1, 2), one cursor image (id 1), the groups and the bitmap.
  EXPECT_NE(Find(m, 3, 1), nullptr);
  EXPECT_NE(Find(m, 3, 2), nullptr);
  EXPECT_NE(Find(m, 1, 1), nullptr);
  const Resource* group = Find(m, 14, 1);
  ASSERT_NE(group, nullptr);
  // A 6-byte header and one 14-byte entry for each image.
  EXPECT_EQ(group->data.size(), 6u + 2 * 14);
  EXPECT_EQ(group->data[4], 2);  // two images
  const Resource* cursor = Find(m, 1, 1);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->data[0], 1);  // hotspot x
  // The hotspot takes the first 4 bytes, and the height is at offset 8 of the DIB header behind
  // it.
  EXPECT_EQ(cursor->data[4 + 8], 4);  // DIB height doubled: 2 * 2
  const Resource* bitmap = Find(m, 2, 0, "LOGO");
  ASSERT_NE(bitmap, nullptr);
  // 40-byte header, then bottom-up 24-bit rows padded to 8 bytes: blue, (9,9,9) / red, green.
  ASSERT_EQ(bitmap->data.size(), 40u + 16);
  const uint8_t* rows = bitmap->data.data() + 40;
  EXPECT_EQ(rows[0], 255);  // blue pixel, B first
  // A row of two pixels has 6 bytes and is padded to 8, so the top row starts at offset 8.
  EXPECT_EQ(rows[8 + 2], 255);  // red pixel, R last
  // Icon image: the transparent pixel is black in colour and set in the mask.
  const Resource* icon = Find(m, 3, 1);
  // Colour rows start right after the 40-byte header, four bytes to a pixel and the bottom row
  // first.
  const uint8_t* color = icon->data.data() + 40;
  EXPECT_EQ(color[4 + 0] | color[4 + 1] | color[4 + 2], 0);  // bottom row, second pixel
  // The colour part takes 2*2*4 = 16 bytes, then the mask follows. Its highest bit is the leftmost
  // pixel, so 0x40 is the second one.
  EXPECT_EQ(icon->data[40 + 16] & 0xC0, 0x40);  // bottom mask row: only the second pixel
}

// Cases cover unknown names, blocks that are unclosed or empty, values of the wrong kind and
// duplicates. The twenty-digit number checks that the limit is applied while digits are read,
// before the sum could overflow.
TEST(UiResources, BadStatementsAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"dialog 1 0 0 10 10 \"t\"\n control \"Button\" \"x\" 1 0 0 1 1 style \"BS_NOPE\"\nend\n", "test.vrc:2: unknown style name 'BS_NOPE'"},
      {"dialog 1 0 0 10 10 \"t\"\n", "'end' of the dialog statement is missing"},
      {"dialog 1 0 0 10 \"t\"\nend\n", "a height was expected"},
      {"menu 1\nend\n", "a menu level needs at least one item"},
      {"menu 1\n popup \"a\"\n end\nend\n", "a menu level needs at least one item"},
      {"menu 1\n item \"a\"\nend\n", "a command was expected"},
      {"accelerators 1\nend\n", "needs at least one key"},
      {"accelerators 1\n key \"ab\" 1\nend\n", "one character"},
      {"icon 1 \"missing.png\"\n", "cannot read /nowhere/missing.png"},
      {"menu 1\n item \"a\" 1\nend\nmenu 1\n item \"b\" 2\nend\n", "resource already defined"},
      {"bitmap 1 'ABCD'\n", "four-character code"},
      {"dialog 1 0 0 10 10 \"t\"\n control \"Static\" \"#65536\" 1 0 0 1 1\nend\n", "test.vrc:2: a resource number after '#' is at most 65535"},
      {"dialog 1 0 0 10 10 \"t\"\n control \"Static\" \"#99999999999999999999\" 1 0 0 1 1\nend\n", "at most 65535"},
  };
  for (const Case& c : cases) {
    std::string error = ParseError(c.text);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
}

}  // namespace
