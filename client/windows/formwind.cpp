#include "client/windows/formwind.h"

#include <vector>

#include "client/forms/form.h"
#include "client/forms/formtemplate.h"
#include "client/objects/commander.h"
#include "client/objects/placement.h"
#include "client/objects/splash.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kNoTemplateAttrs = 0x0179;
constexpr int32_t kTemplateDocumentAttr = 0x0020;
constexpr int32_t kViewOffset = 1000;
constexpr int32_t kKeyEscape = 27;

}  // namespace

const PropertyEntry* CTBWind::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CWin::GetDescriptor(), "CTBWind", kClassIdTBWind, {});
  return d.data();
}

int32_t CTBWind::IsKindOf(int32_t classId) { return classId == kClassIdTBWind ? 1 : CWind::IsKindOf(classId); }

int32_t CTBWind::SetStatusText(int32_t /*field*/, const char* /*text*/) { return 0; }

int32_t CTBWind::CreateTBWindow(int32_t attrs, const RECT* rect, CCommander* next, int32_t view, int32_t toolbar,
                              int32_t statusBar, int32_t mode) {
  toolbarId = toolbar;
  statusBarId = statusBar;
  return Create(attrs, rect, next, view, mode);
}

int32_t CFormWind::Validate(int32_t /*flag*/) { return 1; }

KLErr CFormWind::OpenFormEx(int32_t templateId, int32_t attrs, int32_t toolbar, int32_t statusBar, int32_t mode) {
  FormInfo info;
  const bool haveTemplate = GetFormInfo(kTemplateTypeForm, templateId, &info).ok();
  const int32_t templateAttrs = haveTemplate ? info.frameAttrs : kNoTemplateAttrs;
  RECT size = haveTemplate ? info.bounds : RECT{};
  const int32_t width = size.right - size.left, height = size.bottom - size.top;
  const int32_t view = templateId + kViewOffset;
  RECT rect{};
  if (FindWindowPlacement(view, &rect, nullptr)) {
    if (width > 0 && height > 0) {
      rect.right = rect.left + width;
      rect.bottom = rect.top + height;
    }
  } else {
    rect = RECT{0, 0, width, height};
    if (width > 0 && height > 0) CenterRectInFrame(&rect);
  }
  const int32_t frameAttrs = attrs != -1 ? attrs : templateAttrs | kTemplateDocumentAttr;
  if (CreateTBWindow(frameAttrs, &rect, gApplication, view, toolbar, statusBar, mode) != 0) return -1;
  if (form == nullptr) {
    form = new CForm;
    if (form == nullptr) return kClassLibErrMemory;
    form->SetRefCon(1);
    if (form->CreatePane(kViewFormPane, viewRect, this, this) != 0) {
      CPropertyRoot::Dispose(form);
      form = nullptr;
      return -1;
    }
    ShowWindow(form->hwnd, SW_SHOW);
  }
  KLErr err = form->IByResource(kTemplateTypeForm, templateId, 1, 0);
  (void)form->CanBeTarget();
  (void)Validate(1);
  if (haveTemplate) {
    SetTitle(KLPStrToString(info.title).c_str());
  }
  if (form->current == nullptr) (void)form->FocusFirstBox(0, nullptr);
  Show();
  InvalidateAll();
  return err;
}

int32_t CFormWind::DoCommand(int32_t command) {
  switch (command) {
    case kCmdFormOK:
      if (form != nullptr) (void)form->CommitEdit();
      if (Validate(0)) Close();
      return 0;
    case kCmdFormCancel:
      Close();
      return 0;
    default:
      return CTBWind::DoCommand(command);
  }
}

int32_t CFormWind::DoKey(int32_t character, int32_t key) {
  if (character == kKeyEscape || key == VK_ESCAPE) {
    (void)PostObjectCommand(this, kCmdFormCancel, 0);
    return 1;
  }
  return CCommander::DoKey(character, key);
}
