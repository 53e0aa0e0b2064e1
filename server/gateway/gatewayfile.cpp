#include "server/gateway/gatewayfile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/klstring.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/internet.h"
#include "server/gateway/multisite.h"
#include "server/gateway/syncdoc.h"
#include "server/log/srvlog.h"
#include "server/service/driveret.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr int kFormsPart = 20;
constexpr uint16_t kFieldAddressKind = 1024;  // the kind of address a gateway form asks for
constexpr int16_t kMultiSiteForm = 104;
constexpr uint32_t kMostFormBytes = 1u << 20;  // a gateway document is a few hundred bytes

// Stays global: the close hooks this one chains to, wiring rather than state of a server.
ObjCloseHooks gPrevious{};
// Stays global: whether the chained hook above is installed.
bool gInstalled = false;
// The document a close is about to apply: its object and its item's name (the item record
// the close hands on may not carry the object's place).
// The gateway document being applied (its object and name): one per server, reached through
// ServerApplying() as the login throttle is.
struct ApplyingGateway {
  ObjectId id{};
  unsigned char name[ItemRec::kNameField] = {};
};
ApplyingGateway& ServerApplying() {
  static ApplyingGateway one;
  return one;
}

bool SameObjSpecOf(const ObjectId& a, const ObjectId& b) {
  ObjSpec x{}, y{};
  ObjectIdToObjSpec(a, &x);
  ObjectIdToObjSpec(b, &y);
  return SameObjSpec(x, y);
}

int16_t FormOf(const OCB* b) {
  if (b->ofr == nullptr || !HasDocHeader(b->ofr->type)) return 0;
  return static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId));
}

// The setup forms a save applies here: gateway documents, the multi-site setup and the
// Internet forms.
bool AppliedHere(int16_t formId) {
  return formId == kGatewayFormId || formId == kMultiSiteForm || formId == 80 || formId == 82 || formId == 84;
}

// A saved gateway document is installed once its close has written it; only the
// administrator's (or the server's own) saves count.
KLErr GatewayTypeClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  ApplyingGateway& applying = ServerApplying();
  // A generated sync document's body goes with it.
  if (b->type == kObjDirSync || b->type == kObjSiteSync) CloseSyncDocument(b);
  const int32_t e = gPrevious.typeClose != nullptr ? gPrevious.typeClose(b, save, force, applyForm)
                                                   : UnhandledTypeClose(b, save, force, applyForm);
  if (e == 0 && save && b->type == kObjFormDoc && b->ofr != nullptr && b->ofr->dataDirty != 0 &&
      AppliedHere(FormOf(b)) && *applyForm == 0) {
    const SessionRec* s = b->session != nullptr ? b->session : CurrentSession;
    if (s == nullptr || s->privilegedUser != 0) {
      *applyForm = FormOf(b);
      // A document closed twice in one save (through its item and on its own) keeps the
      // name its item gave.
      unsigned char name[ItemRec::kNameField] = {};
      b->item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
      const bool same = SameObjSpecOf(applying.id, b->ofr->id);
      applying.id = b->ofr->id;
      if (name[0] != 0 || !same) std::memcpy(applying.name, name, sizeof name);
    }
  }
  return e;
}

KLErr GatewayApply(OCB* b, int16_t formId, const ItemRec& item) {
  ApplyingGateway& applying = ServerApplying();
  if (AppliedHere(formId)) {
    ItemRec applied = item;
    ObjSpec spec{};
    ObjectIdToObjSpec(applying.id, &spec);
    applied.SetSpec(ItemRec::kLocation, spec);
    applied.SetU16(ItemRec::kType, static_cast<uint16_t>(applying.id.type));
    if (applying.name[0] != 0) applied.SetPStr(ItemRec::kName, ItemRec::kNameField, applying.name);
    if (formId == kGatewayFormId) return ProcessGatewayFile(applied, false, false).code();
    if (formId == kMultiSiteForm) return ProcessMultiSiteFile(applied, true).code();
    return ProcessInternetFile(applied).code();
  }
  return gPrevious.applySystemForm != nullptr ? gPrevious.applySystemForm(b, formId, item) : KLErr(0);
}

}  // namespace

// The password of a gateway document (field 1103) is blank for anyone but the
// administrator: its length byte and characters go out as zeros.
void BlankGatewayPassword(Session* session, OCB* b, uint32_t offset, uint8_t* data, uint32_t length) {
  if (session == nullptr || session->privilegedUser != 0 || FormOf(b) != kGatewayFormId) return;
  std::vector<uint8_t> form;
  if (ReadGatewayForm(b, &form).code() != 0) return;
  (void)ForEachFormField(form.data(), form.size(), [&](uint16_t id, const uint8_t* value, uint32_t n) {
    if (id != 1103 || n <= 2) return;
    const size_t from = static_cast<size_t>(value - form.data()) + 2, to = from + (n - 2);
    for (size_t i = std::max<size_t>(from, offset); i < std::min<size_t>(to, static_cast<size_t>(offset) + length); ++i)
      data[i - offset] = 0;
  });
}


KLErr ReadGatewayForm(OCB* b, std::vector<uint8_t>* out) {
  out->clear();
  if (b->ofr == nullptr || !HasDocHeader(b->ofr->type)) return kSrvErrUnknownObjType;
  const uint32_t length = OFRDocHeader(*b->ofr).U32(DocHeader::kFormLength);
  if (length > kMostFormBytes) return kSrvErrObjectDamaged;
  out->assign(length, 0);
  if (length == 0) return 0;
  return ReadObjPart(b->ofr, b->type, kFormsPart, 0, static_cast<int32_t>(length), out->data());
}

KLErr ReadItemForm(const ItemRec& item, std::vector<uint8_t>* form, int16_t* formId) {
  ObjectId id;
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  e = ReadGatewayForm(b, form).code();
  *formId = FormOf(b);
  (void)ObjClose(b, kCloseFromNoList);
  return e;
}

KLErr ProcessGatewayFile(const ItemRec& item, bool isNew, bool skip) {
  if (skip) return 0;
  GatewayConfig config;
  GatewaySchedule schedules[2];
  std::vector<uint8_t> form;
  int16_t formId = 0;
  int32_t e = ReadItemForm(item, &form, &formId).code();
  if (e == 0 && formId != kGatewayFormId) e = kSrvErrUnknownObjType;
  if (e == 0) e = ReadGatewayFields(form.data(), form.size(), &config, schedules).code();
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  if (e == 0) {
    for (int w = 0; w < 2; ++w) {
      if (const int32_t bad = NormaliseSchedule(&schedules[w]).code(); bad != 0) {
        LogErrorPrintf(0, bad, 0, "Gateway %#s: schedule %d is not valid and is off", name, w + 1);
      }
    }
    e = InstallGatewayConfig(KLPStrToString(name), isNew, config, schedules);
  }
  WipeGatewaySecrets(&config);
  if (e != 0) LogError("Processing gateway file", e);
  return e;
}

void NameGatewayDocument(const ItemRec& item, const unsigned char* name) {
  ApplyingGateway& applying = ServerApplying();
  ObjSpecToObjectId(item.location(), item.type(), &applying.id);
  std::memset(applying.name, 0, sizeof applying.name);
  std::memcpy(applying.name, name, std::min<size_t>(name[0], sizeof applying.name - 1) + 1u);
  applying.name[0] = static_cast<unsigned char>(std::min<size_t>(name[0], sizeof applying.name - 1));
}

void ProcessGatewayItem(OCB*, int32_t, const ItemRec& item, bool deleted) {
  if (!deleted) (void)ProcessGatewayFile(item, false, false);
}

int32_t GatewayAddressKind(int32_t linkKind) {
  switch (linkKind) {
    case 0: case 4: case 5: return 0;
    case 1: case 2: case 7: return 1;
    case 3: return 3;
    default: return -1;
  }
}

KLErr GatewayFormField(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length) {
  if (fieldId != 1101 || length < 4) return 0;
  const uint16_t wire = static_cast<uint16_t>((value[0] << 8) | value[1]);
  if (wire != kWireShort && wire != kWireShort7) return 0;
  const int32_t kind = GatewayAddressKind(static_cast<int16_t>((value[2] << 8) | value[3]));
  if (kind < 0 || block == nullptr || block->session == nullptr) return 0;
  // Object data of the document's form part: field 1024 as a 16-bit value, the last block.
  const uint8_t answer[4] = {0, kWireShort7, 0, static_cast<uint8_t>(kind)};
  uint8_t field[16];
  const size_t head = MakeFieldHeader(kFieldAddressKind, 0, sizeof answer, field);
  std::memcpy(field + head, answer, sizeof answer);
  (void)SendObjData(static_cast<Session*>(block->session), static_cast<uint16_t>(block->ref), kFormsPart, 0, field,
                    static_cast<uint32_t>(head + sizeof answer), true);
  return 0;
}

void InstallGatewayDocumentHooks() {
  SetGatewayFormFieldHook(&GatewayFormField);
  SetFormDataFilter(&BlankGatewayPassword);
  if (gInstalled) return;
  ObjCloseHooks hooks = ObjCloseGetHooks();
  gPrevious = hooks;
  hooks.typeClose = &GatewayTypeClose;
  hooks.applySystemForm = &GatewayApply;
  ObjCloseSetHooks(hooks);
  gInstalled = true;
}

void ResetGatewayDocumentHooks() {
  SetGatewayFormFieldHook(nullptr);
  SetFormDataFilter(nullptr);
  if (!gInstalled) return;
  ObjCloseHooks hooks = ObjCloseGetHooks();
  if (hooks.typeClose == &GatewayTypeClose) hooks.typeClose = gPrevious.typeClose;
  if (hooks.applySystemForm == &GatewayApply) hooks.applySystemForm = gPrevious.applySystemForm;
  ObjCloseSetHooks(hooks);
  gPrevious = ObjCloseHooks{};
  gInstalled = false;
}
