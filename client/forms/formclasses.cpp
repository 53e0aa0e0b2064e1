// Registration of the forms engine's box classes: one call at start-up.
#include "client/forms/formclasses.h"

#include "client/forms/alwaysopencombo.h"
#include "client/forms/boxarray.h"
#include "client/forms/duplication.h"
#include "client/forms/field.h"
#include "client/forms/fixedlist.h"
#include "client/forms/group.h"
#include "client/forms/groupexpander.h"
#include "client/forms/panebox.h"
#include "client/forms/tabgroup.h"
#include "client/forms/toolbarspacer.h"
#include "client/graphics/colouricon.h"
#include "client/objects/drawport.h"

namespace {

// Prepares the program for forms: it gives the drawing port two functions for colour icons and
// ties box classes to their class numbers. The two functions adapt the port's argument order and
// types to those of the icon code, and are reached through the pointers that RegisterFormClasses
// hands over.
int32_t DrawColourIcon(HDC dc, const RECT* rect, uint32_t icon, int32_t flags) {
  return PlotColourIcon(*rect, icon, dc, static_cast<uint32_t>(flags));
}

int32_t MakeColourIcon(HDC dc, uint32_t icon, HBITMAP* colour, HBITMAP* mask) {
  ColourIconBitmaps b = MakeColourIconBitmaps(icon, dc, 0, kIconPartColour | kIconPartMask);
  *colour = b.colour;
  *mask = b.mask;
  // Success needs both bitmaps. Both outputs are written in either case, so after a 0 one of them
  // may still hold a bitmap.
  return b.colour != nullptr && b.mask != nullptr ? 1 : 0;
}

}  // namespace

void RegisterFormBoxClasses() {
  RegisterBoxClass<CBox>(kClassIdBox);
  RegisterBoxClass<CGroup>(kClassIdGroup);
  RegisterBoxClass<CBoxArray>(kClassIdBoxArray);
  RegisterBoxClass<CPaneBox>(kClassIdPaneBox);
  RegisterBoxClass<CField>(kClassIdField);
  RegisterBoxClass<CVariableDataField>(kClassIdVariableDataField);
  RegisterBoxClass<CFixedList>(kClassIdFixedList);
  RegisterBoxClass<CMainTabGroup>(kClassIdMainTabGroup);
  RegisterBoxClass<CSingleTabGroup>(kClassIdSingleTabGroup);
  RegisterBoxClass<CRadioGroup>(kClassIdRadioGroup);
  RegisterBoxClass<CGroupExpander>(kClassIdGroupExpander);
  RegisterBoxClass<CToolbarSpacer>(kClassIdToolbarSpacer);
  RegisterBoxClass<CDuplicationList>(kClassIdDuplicationList);
  RegisterBoxClass<CDuplicationGroup>(kClassIdDuplicationGroup);
  RegisterAlwaysOpenComboClasses();
}

// The single call for start-up; it includes the box classes, so RegisterFormBoxClasses need not be
// called as well.
void RegisterFormClasses() {
  PortSetColourIconDrawer(DrawColourIcon);
  PortSetColourIconBitmapsMaker(MakeColourIcon);
  RegisterFormBoxClasses();
  RegisterFieldClasses();
}
