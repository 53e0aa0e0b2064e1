// The form document: its open reply, window and pane, and the commands and close check.
#include "client/app/formdoc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/app/aclform.h"
#include "client/app/chatinvite.h"
#include "client/app/appsession.h"
#include "client/app/calendarform.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/app/voicepane.h"
#include "client/app/openrequest.h"
#include "client/app/rezretriever.h"
#include "client/forms/formtemplate.h"
#include "client/lists/slotarray.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"
#include "client/objects/placement.h"
#include "client/objects/drawport.h"
#include "client/objects/splash.h"
#include "client/objects/commander.h"
#include "client/objects/textsink.h"
#include "client/objects/wind.h"
#include "protocol/qvp_errors.h"

namespace {

constexpr int32_t kFirstUserForm = 128;
constexpr int32_t kFirstSystemForm = 7900;
// The view numbers of a document window (form id + 10000) and of its form pane.
constexpr int32_t kDocViewOffset = 10000;
constexpr int32_t kViewDocFormPane = 1;
// Frame-word bits: 0 keeps the reply's size, 8 and 9 ask for the status bar.
constexpr int32_t kFrameKeepsSize = 0x1;
constexpr int32_t kFrameStatusBars = 0x300;
// String list 300: a title format per object type.
constexpr int32_t kTitleFormatList = 300;

// Only four zeros count as empty, so a rectangle with no width but a non-zero position is still
// taken as given.
bool RectEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

KLOSType FormResTypeForID(int32_t formId) {
  return formId >= kFirstUserForm && formId < kFirstSystemForm ? kTemplateTypeUserForm : kTemplateTypeForm;
}

// For types 3 and 4 the calendar forms are tested first, so an event or task gets 676 or 677
// whether or not it counts as unsent. The other forms of those types ignore `editable`.
int32_t ToolbarIdFor(int32_t objectType, int32_t formId, bool editable, bool unsentMessage) {
  switch (objectType) {
    case 3:
    case 4:
      if (formId == kFormIdCalendarEvent || formId == kFormIdCalendarTask) return editable ? 676 : 677;
      return unsentMessage ? 657 : 658;
    case 5:
    case 22:
      return editable ? 668 : 669;
    case 12:
    case 17:
      return formId == kFormIdVoiceGreeting ? 674 : 0;
    default:
      return 0;
  }
}

// The reply argument is ignored because OnOpenReply reads the reply later. Without memory the
// result is null.
CServerObjWindow* MakeFormDoc(CAppSession* session, const uint8_t*) { return new (std::nothrow) CFormDoc(session); }

void RegisterFormDocuments() {
  SetObjectWindowMaker(ObjWindowClass::kFormDoc, &MakeFormDoc);
  RegisterChatInvitations();
  RegisterAclForms();
}

CFormDoc::CFormDoc(CAppSession* session) : CServerObjWindow(session) {}

CFormDoc::~CFormDoc() {
  KLDispose(&internetHeader);
  // The view tree owns the pane, which may outlive the document, so its back pointer is cleared
  // here instead of the pane being deleted.
  if (pane != nullptr) pane->document = nullptr;
  pane = nullptr;
}

bool CFormDoc::UnsentMessage() const {
  const uint8_t flags = objectInfo.info.flagsA;
  // Bit 0x08 must be set and 0x20 clear: flags 0x08 give true, 0x28 give false.
  return (flags & 0x08) != 0 && (flags & 0x20) == 0;
}

int32_t CFormDoc::ToolbarIdForForm() { return ToolbarIdFor(objectType, formId, Editable(), UnsentMessage()); }

int32_t CFormDoc::CheckReplyCode(int32_t code, const uint8_t* reply) const {
  if (code == 10 || code == 11 || code == 13) return static_cast<int16_t>(QVPRec16(reply, 0));
  return kQVPErrRequestNotHandled;
}

int32_t CFormDoc::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  return IFormDoc(code, reply, source);
}

// The open reply (host order, as the session delivers it): the object, the template and the
// window. 0, or the code that refuses the object (the factory then deletes it).
int32_t CFormDoc::IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) {
  // With a zero first word these two codes succeed without opening anything: the base is not
  // called and no window or pane is made.
  if ((code == 10 || code == 11) && QVPRec16(reply, 0) == 0) return 0;
  const int32_t base = CServerObjWindow::OnOpenReply(code, reply, opener);
  if (base != 0) return base;
  // Code 63 carries the reply 8 bytes further on.
  const uint8_t* r = code == kQVPOpenListItem ? reply + kOpenReplyShift63 : reply;
  // Later reads use offsets within this 22-byte copy, not within the reply: kRect is 10 here and
  // byte 18 of the reply, after the shift for code 63.
  std::memcpy(openRecord, r + FormInfoReply::kFrom, FormInfoReply::kSize);
  formId = static_cast<int16_t>(QVPRec16(r, QVPOpenReply::kFormId));
  // If no template is found, the frame word stays 0 and takes the default later, and the title
  // stays empty.
  formHeader = FormInfo{};
  switch (objectType) {
    case 3:
    case 4:
      // Without this bit ReportWindowBounds returns at once, so moving or sizing these windows
      // sends nothing.
      attributes &= ~kAttrWantsBounds;
      break;
    case 5:
    case 22:
      // This has to happen before the test for form 0 below, which would otherwise turn the
      // document into a message form (141).
      if (formId == 0) formId = kFormIdDocument;
      break;
    case 11:
    case 15:
    case 16:
    case 17:
      break;
    case 12:
      if (formId >= kFirstUserForm) attributes &= ~kAttrWantsBounds;
      break;
    default:
      KLConsolePrintf("IFormDoc unknown windowstyle - treated as a FormDoc\n");
      break;
  }
  if (formId == 0) {
    templateType = kTemplateTypeUserForm;
    formId = kFormIdMessage;
  } else {
    templateType = FormResTypeForID(formId);
  }
  // Form 140 is shown with template 136, and imageMessage keeps the difference. The swap comes
  // before RequestTemplate so that the lookup and any fetch use 136.
  if (formId == kFormIdImageRequest && templateType == kTemplateTypeUserForm) {
    formId = kFormIdImageMessage;
    imageMessage = true;
  }
  appSession_->MakeCurrent();
  (void)RequestTemplate();
  // RequestTemplate must have run by now, since templateFetching decides whether a missing
  // template shows as "Loading" (155) or "No form" (95).
  return OpenDocumentWindow(opener).code();
}

namespace {
// Servers after this version keep form templates to fetch; the end-of-data kind.
constexpr uint16_t kServerVersionTemplates = 5300;
}  // namespace

bool CFormDoc::RequestTemplate() {
  FormInfo probe;
  if (GetFormInfo(templateType, formId, &probe).ok() || GetFormInfo(kTemplateTypeFormSet, formId, &probe).ok())
    return false;
  // Version 5300 itself does not fetch; 5301 does.
  if (appSession_->GetServerVersion() <= kServerVersionTemplates || appSession_->GetLink() == nullptr) return false;
  auto* fetch = new (std::nothrow) CTemplateRetriever(appSession_, this);
  if (fetch == nullptr) return false;
  // The flag goes up before the request because ReopenWithTemplate ignores a call that finds it
  // down. Set afterwards, it would stay up after a fetch refused at once, and the document would
  // wait for a template that never comes.
  templateFetching = true;
  // A fetch refused at once has already ended (and cleared the flag).
  fetch->RequestById(FormResTypeForID(formId), formId);
  return templateFetching;
}

void CFormDoc::ReopenWithTemplate(bool failed, KLOSType type) {
  if (!templateFetching) return;
  templateFetching = false;
  int32_t id = formId;
  if (failed) {
    type = kTemplateTypeForm;
    id = kFormIdNoForm;
  } else {
    appSession_->InstallMenus();
  }
  FormInfo header;
  if (!GetFormInfo(type, id, &header).ok()) {
    if (!GetFormInfo(kTemplateTypeFormSet, id, &header).ok()) return;
    type = kTemplateTypeFormSet;
  }
  templateType = type;
  // A fetch that ends before the window exists changes only templateType; OpenDocumentWindow then
  // picks the form to show.
  if (frameWindow == nullptr) return;
  // The shown word is saved before the header is replaced. It already has the default filled in,
  // so the new one gets it too before they are compared: 0 becomes 0x179, and a window shown with
  // 0x179 is not rebuilt for that.
  const int32_t shownFrame = formHeader.frameAttrs;
  formHeader = header;
  if (formHeader.frameAttrs == 0) formHeader.frameAttrs = kDefaultFrameAttrs;
  if (formHeader.frameAttrs != shownFrame || formHeader.value88 != 0) RebuildWindow();
  if (MakeFormPane(type, id, 0) != kNoErr) return;
  if (pane != nullptr) pane->AdjustScrollBars();
  SetDocumentTitle(nullptr);
  ShowWindows();
  // The data that went into the stand-in pane is asked for again.
  if (firstDataType != 0) {
    // ContentsArrived must answer false again until the repeated data has reached its end.
    dataComplete = false;
    (void)RequestRetrieval(static_cast<int16_t>(firstDataType), 0, kDataEOF, 0);
  }
}

// Chooses template and rectangle, opens the frame or takes over the opener's, then puts the pane
// in it. An error from the frame or the pane is returned, and IFormDoc passes it on as the code
// that refuses the object.
KLErr CFormDoc::OpenDocumentWindow(CQVOpenSendReply* opener) {
  int16_t mac[4];
  for (int i = 0; i < 4; ++i)
    mac[i] = static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kRect + 2 * i));
  RECT rect = MacRectToRect(mac);
  ScaleRectToDevice(&rect);
  const int32_t fieldBytes = static_cast<int32_t>(QVPRec32(openRecord, FormInfoReply::kFieldBytes));
  if (fieldBytes > 0) windowFlags |= kWindowFlag0;
  const bool fromReply = !RectEmpty(rect);
  // The header of the template, else of its form set, else the fallback form.
  KLOSType type = templateType;
  int32_t id = formId;
  bool haveHeader = GetFormInfo(type, id, &formHeader).ok();
  if (!haveHeader && GetFormInfo(kTemplateTypeFormSet, id, &formHeader).ok()) {
    type = kTemplateTypeFormSet;
    haveHeader = true;
  }
  if (!haveHeader) {
    // While the template is fetched from the server the "Loading form..." template shows;
    // a template that cannot be had shows "No form".
    if (!templateFetching) KLConsolePrintf("Form template %d is not here\n", static_cast<int>(formId));
    type = kTemplateTypeForm;
    id = templateFetching ? kFormIdLoading : kFormIdNoForm;
    haveHeader = GetFormInfo(type, id, &formHeader).ok();
  }
  templateType = type;
  const int16_t shownId = static_cast<int16_t>(id);
  if (!fromReply) {
    RECT placed{};
    // The reply's rectangle wins, then the remembered placement, then the template's bounds,
    // centred. Form 141 is looked up as view 10141, the number OpenFrame also receives.
    if (FindWindowPlacement(formId + kDocViewOffset, &placed, nullptr)) {
      rect = placed;
    } else if (haveHeader) {
      rect = formHeader.bounds;
      OffsetRect(&rect, -rect.left, -rect.top);
      CenterWindowRect(&rect, formHeader.frameAttrs != 0 ? formHeader.frameAttrs : kDefaultFrameAttrs);
    }
  }
  // The default 0x179 has bit 0 set, so a size from the reply survives the next step. It also has
  // bit 8 set, which brings the status bar.
  if (formHeader.frameAttrs == 0 || fromReply) formHeader.frameAttrs = kDefaultFrameAttrs;
  // Here only the corner of the placement counts: left 100 with a template 400 wide gives right
  // 500.
  if ((formHeader.frameAttrs & kFrameKeepsSize) == 0 && haveHeader) {
    rect.right = rect.left + (formHeader.bounds.right - formHeader.bounds.left);
    rect.bottom = rect.top + (formHeader.bounds.bottom - formHeader.bounds.top);
  }
  // Each name weighs 20, each item 50 and each field byte 1: 3 names, 2 items and 1000 bytes make
  // 1160.
  progressTotal = static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kNameCount)) * 20 +
                  static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kItemCount)) * 50 + fieldBytes;
  progressDone = 0;
  // Stepping from a document to the next item shows the new one in the same frame: the old
  // document's pending edit is kept first, then its windows are taken over.
  CServerObjWindow* from = opener != nullptr ? opener->ReusedWindowOwner() : nullptr;
  // A document that is its own opener has no windows to take over from itself.
  if (from == this) from = nullptr;
  if (from != nullptr) from->CommitEdit(1);
  const int32_t statusBar = (formHeader.frameAttrs & kFrameStatusBars) != 0 ? kDocStatusBarId : 0;
  KL_TRY(OpenFrame(formHeader.frameAttrs, &rect, gApplication, formId + kDocViewOffset, from, nullptr,
                   ToolbarIdForForm(), statusBar, formHeader.value88));
  KL_TRY(MakeFormPane(templateType, shownId, 1));
  // An existing list is kept, because attachment rows point at it without owning it.
  if (itemList == nullptr) {
    itemList = new (std::nothrow) CSlotArray(1, kItemRecordBytes);
    if (itemList == nullptr) return KLErr(kSrvErrNoMemory);
  }
  if (pane != nullptr) pane->AdjustScrollBars();
  // The title: the subject, or the name for documents and forms that show it.
  SetDocumentTitle(nullptr);
  ShowWindows();
  return kNoErr;
}

// Works on Pascal strings, whose first byte is the length. A null subject means the one stored in
// the object's record.
void CFormDoc::SetDocumentTitle(const unsigned char* subject) {
  unsigned char title[256] = {};
  unsigned char name[256] = {};
  unsigned char itemSubject[256] = {};
  (void)GetMLItemPString(&objectInfo, kFieldObjectName, name);
  if (subject != nullptr)
    std::memcpy(itemSubject, subject, subject[0] + 1u);
  else
    (void)GetMLItemPString(&objectInfo, kFieldSubject, itemSubject);
  const bool nameShown = pane != nullptr && pane->GetBoxPtr(kFieldObjectName, 0) != nullptr;
  // The name is used when there is no subject, when the form has a box for the name, or for type
  // 22. If that leaves the title empty, the template's own title serves.
  if (itemSubject[0] == 0 || nameShown || objectType == 22)
    std::memcpy(title, name, name[0] + 1u);
  else
    std::memcpy(title, itemSubject, itemSubject[0] + 1u);
  if (title[0] == 0) std::memcpy(title, formHeader.title, formHeader.title[0] + 1u);
  unsigned char format[256] = {};
  KLGetIndString(format, kTitleFormatList, objectType);
  if (format[0] != 0) {
    const std::string f(reinterpret_cast<const char*>(format + 1), format[0]);
    const std::string t(reinterpret_cast<const char*>(title + 1), title[0]);
    const size_t at = f.find("%s");
    // Only the first "%s" is replaced; a format without one becomes the whole title.
    std::string joined = at == std::string::npos ? f : f.substr(0, at) + t + f.substr(at + 2);
    // The length must fit in one byte: a 250-character title in a 10-character format containing
    // "%s" makes 258 and is cut to 255.
    joined.resize(std::min<size_t>(joined.size(), 255));
    title[0] = static_cast<unsigned char>(joined.size());
    std::memcpy(title + 1, joined.data(), joined.size());
  }
  SetTitle(title);
}

// With keepWindow 0 the old pane is disposed of and a new one made; otherwise an existing pane is
// opened again with the new template. If Open fails, the pane stays in place and the error is
// returned.
KLErr CFormDoc::MakeFormPane(KLOSType type, int32_t id, int32_t keepWindow) {
  RECT area{};
  CWin* window = PaneHost(&area);
  if (window == nullptr) return KLErr(kErrOutOfMemoryClass);
  if (keepWindow == 0 && pane != nullptr) {
    // ClearDocViews sets `pane` to null, so the pointer is saved first. The back pointer goes
    // before the disposal so that the dying pane cannot reach the document.
    CDirectoryForm* old = pane;
    ClearDocViews();
    old->document = nullptr;
    CPropertyRoot::Dispose(old);
  }
  if (pane == nullptr) {
    // The pane's class follows the document's form, also while a stand-in template shows.
    CDirectoryForm* form = MakeFormPaneForId(this, formId);
    if (form == nullptr) return KLErr(kErrOutOfMemoryClass);
    if (form->CreatePane(kViewDocFormPane, area, window, window) != 0) {
      CPropertyRoot::Dispose(form);
      return KLErr(kErrOutOfMemoryClass);
    }
    ShowWindow(form->hwnd, SW_SHOW);
    // Stored only once its window exists; a pane that failed to be created is disposed of above
    // and never becomes visible to other methods.
    pane = form;
  }
  templateType = type;
  pane->SetRefCon(Editable() ? 1 : 0);
  KL_TRY(pane->Open(this, type, id, &objectInfo, Editable() ? 1 : 0));
  pane->SetSizing(0, 0);
  // The window's icon: the object's own, else the template's.
  if (!InPreview() && window->IsKindOf(kClassIdWind)) {
    const int32_t icon = objectInfo.info.iconId != 0 ? objectInfo.info.iconId : formHeader.value24;
    if (icon != 0) (void)static_cast<CWind*>(window)->SetIconFromResource(icon);
  }
  // This has to follow Open, which builds the box the text goes into.
  if (formId == kFormIdSearch) ShowSearchFolder();
  (void)pane->CanBeTarget();
  // Shown in a preview, the list keeps the focus.
  if (pane->current == nullptr && !InPreview()) (void)pane->FocusFirstBox(0, nullptr);
  return kNoErr;
}

void CFormDoc::RebuildWindow() {
  CObjFrameWind* frame = frameWindow;
  if (frame == nullptr) return;
  // The bars are set before measuring, because they change the view area on which the new size is
  // based.
  frame->UseBars(ToolbarIdForForm(), (formHeader.frameAttrs & kFrameStatusBars) != 0 ? kDocStatusBarId : 0);
  if ((formHeader.frameAttrs & kFrameKeepsSize) != 0) return;
  // The view between the bars takes the template's size; the frame follows.
  RECT outer{}, view{};
  frame->GetFrameRect(&outer);
  frame->GetViewArea(&view);
  // Only the difference is added, so the frame's borders and bars keep their share: a view 400
  // wide and a template 500 wide move the right edge by 100.
  outer.right += (formHeader.bounds.right - formHeader.bounds.left) - (view.right - view.left);
  outer.bottom += (formHeader.bounds.bottom - formHeader.bounds.top) - (view.bottom - view.top);
  frame->SetFrameRect(outer);
  frame->KeepInPlacementArea();
}

int32_t CFormDoc::GetDocBounds(RECT* rect) {
  *rect = RECT{};
  if (pane != nullptr) pane->GetContentBounds(rect);
  if (voicePane != nullptr) {
    RECT voice{};
    voicePane->GetContentBounds(&voice);
    // A form ending at 300 with a voice pane ending at 80 gives 384. The width stays that of the
    // form.
    rect->bottom += voice.bottom + 4;
  }
  return 1;
}

void CFormDoc::ShowSearchFolder() {
  constexpr int32_t kBoxLookIn = 5;
  if (pane == nullptr || appSession_ == nullptr) return;
  CBox* box = pane->GetBoxPtr(kBoxLookIn, 0);
  if (box == nullptr) return;
  // The prefix takes 9 of the 255 bytes passed on, which leaves 246 for the folder's name.
  const std::string text = "Look in: " + appSession_->findFolderName;
  (void)pane->SetBoxData(box, text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), 255)));
}

// Forgets the pane without disposing of it, so a caller that wants it gone must keep its own
// pointer, as MakeFormPane does.
void CFormDoc::ClearDocViews() {
  pane = nullptr;
}

void CFormDoc::ClearViews() {
  // The pane is detached before the base clears the views, while the pointer to it is still at
  // hand.
  if (pane != nullptr) pane->document = nullptr;
  pane = nullptr;
  CServerObjWindow::ClearViews();
}

void CFormDoc::CommitEdit(int32_t) {
  if (pane != nullptr) (void)pane->CommitEdit();
}

void CFormDoc::ApplyBoxActions(const int32_t* ids, int32_t count) {
  if (pane == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    CBox* box = pane->GetBoxPtr(ids[i], 0);
    if (box == nullptr) continue;
    // The pane sends fields from 1000 on only while the form is changed, so it is marked before
    // each action. Ids without a box are skipped.
    pane->SetStateFlag();
    (void)pane->OnBoxAction(box);
  }
}

void CFormDoc::ReportWindowBounds(const RECT& rect) {
  if ((attributes & kAttrWantsBounds) == 0 || GetDocWindow() == nullptr) return;
  RECT points = rect;
  // Undoes the scaling that OpenDocumentWindow applies to the reply's rectangle, so the server
  // gets back the units it sent.
  ScaleRectFromDevice(&points);
  int16_t mac[4];
  RectToMacRect(points, mac);
  // Field 17: four 16-bit values and the share of the window the form pane takes.
  int32_t share = 101;
  if (pane != nullptr) {
    RECT view{}, form{};
    GetDocWindow()->GetFrameRect(&view);
    pane->GetFrameRect(&form);
    const int32_t height = view.bottom - view.top;
    // Integer percent with 1 added to both heights: a form 299 high in a window 599 high gives 300
    // * 100 / 600 = 50. Without a pane, or in a window of no height, the share stays 101.
    if (height > 0) share = (form.bottom - form.top + 1) * 100 / (height + 1);
  }
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, kFieldWindowBounds);
  for (int i = 0; i < 4; ++i)
    (void)QVPSet16(record, QVPUpdateRequest::kWords + 2 * i, static_cast<uint16_t>(mac[i]));
  // The share is the single byte after the four 16-bit bounds.
  record[QVPUpdateRequest::kWords + 8] = static_cast<uint8_t>(share);
  (void)SendRequest(kQVPUpdateField, record, 0);
}

int32_t CFormDoc::WriteViews(CTextSink* sink) {
  if (pane == nullptr) return 0;
  // An error from the capture is returned before the line end is written; without a pane nothing
  // is written and the result is 0.
  const int32_t result = pane->CaptureText(sink);
  if (result != 0) return result;
  return sink->EndLine();
}
