#include "client/listwin/listwinclasses.h"

#include "client/listwin/displaylist.h"
#include "client/listwin/flsummary.h"
#include "client/listwin/folderpane.h"
#include "client/listwin/listpreview.h"
#include "client/listwin/satpane.h"

void RegisterListWindowClasses() {
  RegisterDisplayListClass();
  RegisterSatPaneClasses();
  RegisterMessageListTableClass();
  RegisterFLSummaryClass();
  RegisterListPreviewPaneClass();
}
