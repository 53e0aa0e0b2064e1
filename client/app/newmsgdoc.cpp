// New message documents, documents filled from a mailto URL, and the URL's parameters.
#include "client/app/newmsgdoc.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "client/app/appsession.h"
#include "client/forms/group.h"
#include "client/objects/box.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klurlesc.h"

namespace {

constexpr char kMailtoScheme[] = "mailto:";
constexpr size_t kMailtoSchemeLength = sizeof kMailtoScheme - 1;
constexpr size_t kMailtoNameMax = 200;
constexpr size_t kMailtoValueMax = 255;

enum : int32_t {
  kBoxSubject = 7,
  kBoxTo = 9,
  kBoxCc = 11,
  kBoxBody = 23,
  kBoxBccLabel = 29,
  kBoxBcc = 30,
  kBoxName = 8010,
};

// The parameters a mailto URL may carry, in the order they are looked for.
struct MailtoKey {
  const char* key;
  int32_t box;
};
constexpr MailtoKey kMailtoKeys[] = {
    {"subject=", kBoxSubject}, {"to=", kBoxTo},        {"bcc=", kBoxBcc},          {"cc=", kBoxCc},
    {"news=", kBoxTo},         {"newsgroup=", kBoxTo}, {"body=", kBoxBody},
};

bool StartsWithMailto(const std::string& url) {
  return url.size() >= kMailtoSchemeLength && strncasecmp(url.c_str(), kMailtoScheme, kMailtoSchemeLength) == 0;
}

// Sets a text box as a user's change would: the form's editor is closed first, and the
// box's action sends the value on.
void SetTextBox(CDirectoryForm* form, int32_t id, const std::string& value) {
  CBox* box = form->GetBoxPtr(id, 0);
  if (box == nullptr) return;
  if (form->editor != nullptr) form->CloseEditPane();
  (void)form->SetBoxData(box, value.data(), static_cast<int32_t>(value.size()));
  form->SetStateFlag();
  (void)form->OnBoxAction(box);
  form->InvalidateAll();
}

}  // namespace

// ---- The new message ----

CNewMessageDoc::CNewMessageDoc(CAppSession* session, const char* mailto) : CMsgDocument(session) {
  // Not sent yet: the message documents show the sending toolbar and commands for it.
  objectInfo.info.flagsA |= kMLStatusAFlagged;
  discardUntouched = true;
  if (mailto != nullptr) mailto_.assign(mailto, strnlen(mailto, kMailtoMax));
}

void CNewMessageDoc::OnReply(int32_t code, uint8_t* record) { HandleReply(this, code, record); }

void CNewMessageDoc::HandleFormData(uint8_t* record) {
  CMsgDocument::HandleFormData(record);
  if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF && !created) {
    created = true;
    OnCreated();
  }
}

void CNewMessageDoc::OnCreated() {
  KLConsolePrintf("New message %d ready\n", static_cast<int>(objectId));
  if (!mailto_.empty()) ApplyMailtoURL(mailto_.c_str(), pane, body);
  // The user starts with the recipients.
  OfferRecipientRow();
}

namespace {
KLErr OpenNewObject(CAppSession* session, const char* mailto, uint8_t kind) {
  if (session == nullptr || session->GetState() != kSessionLoggedIn) {
    if (session != nullptr) session->ReportError(0, kSrvErrNotLoggedIn, nullptr);
    return KLErr(kSrvErrNotLoggedIn);
  }
  auto* document = new (std::nothrow) CNewMessageDoc(session, mailto);
  if (document == nullptr) return KLErr(kErrOutOfMemoryClass);
  if (kind == kKindNewMessage)
    KLConsolePrintf("New message\n");
  else
    KLConsolePrintf("New document of kind %d\n", static_cast<int>(kind));
  document->SendObjectRequest(kind, 0, 0, nullptr, 0, nullptr, nullptr, 0, 0);
  return kNoErr;
}
}  // namespace

KLErr OpenNewMessage(CAppSession* session, const char* mailto) { return OpenNewObject(session, mailto, kKindNewMessage); }

KLErr OpenNewDocument(CAppSession* session, uint8_t kind) { return OpenNewObject(session, nullptr, kind); }

// ---- The document filled from a mailto URL ----

CMailtoFormDoc::CMailtoFormDoc(CAppSession* session, const char* mailto, const unsigned char* name)
    : CFormDoc(session) {
  if (mailto != nullptr) mailto_.assign(mailto, strnlen(mailto, kMailtoMax));
  if (name != nullptr) {
    KLPStrNCopy(name_, name, static_cast<int>(kMailtoNameMax));
  } else if (!mailto_.empty()) {
    const size_t from = StartsWithMailto(mailto_) ? kMailtoSchemeLength : 0;
    const size_t at = mailto_.find('@', from);
    const std::string user = mailto_.substr(from, at == std::string::npos ? std::string::npos : at - from);
    KLPStrFromBytes(name_, user.data(), static_cast<int>(std::min(user.size(), kMailtoNameMax)),
                    static_cast<int>(kMailtoNameMax));
  }
}

void CMailtoFormDoc::HandleFormData(uint8_t* record) {
  CFormDoc::HandleFormData(record);
  if (QVPRec16(record, QVPObjectData::kDataType) != kDataEOF || pane == nullptr) return;
  if (!mailto_.empty())
    ApplyMailtoURL(mailto_.c_str(), pane, nullptr);
  else if (name_[0] != 0)
    pane->Validate1Name(kBoxTo, 0, name_);
  if (name_[0] == 0) return;
  // The card's name: the part before an "@" (one in the last place is not looked at).
  std::string name(reinterpret_cast<const char*>(name_ + 1), name_[0]);
  const size_t at = name.find('@');
  if (at != std::string::npos && at + 1 < name.size()) name.resize(at);
  SetTextBox(pane, kBoxName, name);
}

// ---- The URL's parameters ----

std::vector<MailtoValue> ParseMailtoURL(const char* url) {
  std::vector<MailtoValue> out;
  if (url == nullptr || url[0] == 0) return out;
  // The URL is its first 1023 characters; they are unescaped after the cut, so an escape
  // never draws in what lies past it.
  const std::string source(url, strnlen(url, kMailtoMax));
  char unescaped[kMailtoMax + 1] = {};
  const uint32_t length = KLUrlUnescape(source.c_str(), unescaped, kMailtoMax);
  const std::string text(unescaped, length);
  auto add = [&](int32_t box, std::string value) {
    if (value.size() > kMailtoValueMax) value.resize(kMailtoValueMax);
    out.push_back({box, std::move(value)});
  };

  const size_t at = text.find('@');
  const size_t question = text.find('?', at == std::string::npos ? 0 : at);
  if (question == std::string::npos) {
    add(kBoxTo, text);
    return out;
  }
  if (at != std::string::npos) add(kBoxTo, text.substr(0, question));
  size_t start = question + 1;
  while (start < text.size()) {
    if (text[start] == '&') ++start;
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string parameter = text.substr(start, end - start);
    // The first key of the list found anywhere in the parameter wins.
    const MailtoKey* found = nullptr;
    size_t keyAt = 0;
    for (const MailtoKey& k : kMailtoKeys) {
      keyAt = parameter.find(k.key);
      if (keyAt != std::string::npos) {
        found = &k;
        break;
      }
    }
    if (found == nullptr) break;
    add(found->box, parameter.substr(keyAt + std::strlen(found->key)));
    start = end;
  }
  return out;
}

void ApplyMailtoURL(const char* url, CDirectoryForm* form, CBody* body) {
  if (form == nullptr) return;
  std::map<int32_t, int32_t> rows;  // names added per list, so each goes after the last
  bool bccShown = false;
  for (const MailtoValue& v : ParseMailtoURL(url)) {
    switch (v.box) {
      case kBoxTo:
      case kBoxCc:
      case kBoxBcc: {
        if (v.text.empty()) break;
        if (v.box == kBoxBcc && !bccShown) {
          form->SetBoxActive(kBoxBccLabel, 1);
          form->SetBoxActive(kBoxBcc, 1);
          bccShown = true;
        }
        unsigned char name[256] = {};
        KLPStrFromBytes(name, v.text.data(), static_cast<int>(std::min(v.text.size(), kMailtoValueMax)),
                        static_cast<int>(kMailtoValueMax));
        // The name check also drops a leading "mailto:".
        form->Validate1Name(v.box, rows[v.box]++, name);
        break;
      }
      case kBoxSubject:
        SetTextBox(form, kBoxSubject, v.text);
        if (body != nullptr) body->Activate();
        break;
      case kBoxBody:
        if (body != nullptr && !v.text.empty())
          (void)body->InsertAtStart(reinterpret_cast<const uint8_t*>(v.text.data()), static_cast<int32_t>(v.text.size()));
        break;
      default:
        break;
    }
  }
}
