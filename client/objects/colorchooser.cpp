// The system colour dialog as the drawing port offers it.
#include "client/objects/drawport.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/user.h"

namespace {

// The dialog writes the user's custom colours back into this array, so they last from one call to
// the next until the process ends. It needs room for exactly 16.
COLORREF gCustomColours[16] = {RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
                               RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
                               RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255),
                               RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255)};

}  // namespace

int32_t PortChooseColor(COLORREF* rgb) {
  CHOOSECOLORA cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = GetActiveWindow();
  cc.rgbResult = *rgb;
  cc.lpCustColors = gCustomColours;
  // Without this flag the dialog ignores rgbResult as its initial selection.
  cc.Flags = CC_RGBINIT;
  // Cancel and failure both leave the caller's colour as it was.
  if (!ChooseColorA(&cc)) return 0;
  *rgb = cc.rgbResult;
  return 1;
}
