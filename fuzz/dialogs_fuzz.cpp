// Feeds arbitrary bytes to the readers of window-system resources: dialog templates (classic
// and extended), menu templates (classic and extended) and the images of bitmaps and icons
// behind LoadBitmapA / LoadImageA. Nothing may be read out of bounds, and a menu that loads
// must answer for every item.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/modules.h"
#include "platform/user/dialog_template.h"
#include "platform/win32/dialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading one byte too far is caught.
  std::vector<uint8_t> bytes(data, data + size);

  vell::user::DialogTemplate t;
  vell::user::ParseDialogTemplate(bytes.data(), bytes.size(), &t);

  if (HMENU menu = LoadMenuFromTemplate(bytes.data(), bytes.size())) {
    int n = GetMenuItemCount(menu);
    char text[64];
    for (int i = 0; i < n; ++i) {
      GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
    DestroyMenu(menu);
  }

  // The same bytes as a bitmap, an icon image and an icon directory of the program.
  vell::platform::ResourceEntry entries[] = {
      {nullptr, 2, nullptr, 1, bytes.data(), static_cast<uint32_t>(bytes.size())},
      {nullptr, 3, nullptr, 1, bytes.data(), static_cast<uint32_t>(bytes.size())},
      {nullptr, 14, nullptr, 1, bytes.data(), static_cast<uint32_t>(bytes.size())},
  };
  vell::platform::ResourceTable table{vell::platform::kResourceTableVersion, 3, entries, 0, nullptr};
  vell::platform::SetProgramResourceTable(&table);
  HMODULE self = GetModuleHandleA(nullptr);
  if (HBITMAP bm = LoadBitmapA(self, MAKEINTRESOURCEA(1))) DeleteObject(bm);
  if (HANDLE icon = LoadImageA(self, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, 0)) DestroyIcon(static_cast<HICON>(icon));
  vell::platform::SetProgramResourceTable(nullptr);
  return 0;
}
