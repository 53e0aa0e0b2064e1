#include "client/objects/globalprefs.h"

#include <cstring>
#include <vector>

namespace {

CGlobalPrefs* gGlobalPrefs = nullptr;

// The stored bytes of a property in its own type, for the changed test and the notice.
bool Stored(CPropertyRoot* object, int32_t id, int32_t type, std::vector<uint8_t>* out) {
  int32_t size = 0;
  if (object->GetProperty(id, nullptr, &size, type).code() != 0 || size < 0) return false;
  out->assign(size_t(size), 0);
  if (size == 0) return true;
  return object->GetProperty(id, out->data(), &size, type).code() == 0;
}

bool IsNumber(int32_t type) {
  return type == kPropTypeByte || type == kPropTypeShort || type == kPropTypeLong || type == kPropTypeULong;
}

}  // namespace

CGlobalPrefs* GetGlobalPrefs() { return gGlobalPrefs; }
void SetGlobalPrefs(CGlobalPrefs* prefs) { gGlobalPrefs = prefs; }

CGlobalPrefs::~CGlobalPrefs() {
  while (clients_ != nullptr) DetachClient(clients_);
  if (gGlobalPrefs == this) gGlobalPrefs = nullptr;
}

KLErr CGlobalPrefs::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const int32_t storedType = IsNumber(sourceType) ? kPropTypeLong : sourceType;
  std::vector<uint8_t> before;
  const bool had = Stored(this, id, storedType, &before);
  KLErr err = CPropertyRoot::SetProperty(id, source, sourceLength, sourceType);
  if (!err.ok()) return err;
  std::vector<uint8_t> after;
  if (!Stored(this, id, storedType, &after) || (had && before == after)) return err;
  int32_t value = 0;
  if (storedType == kPropTypeLong && after.size() >= 4) memcpy(&value, after.data(), 4);
  // A client may detach itself (or others) while it is told: walk a copy of the list.
  std::vector<CPrefsListener*> clients;
  for (CPrefsListener* c = clients_; c != nullptr; c = c->nextClient) clients.push_back(c);
  for (CPrefsListener* c : clients) {
    bool still = false;
    for (CPrefsListener* d = clients_; d != nullptr && !still; d = d->nextClient) still = d == c;
    if (still) c->PrefsChanged(id, value, storedType, after.data(), int32_t(after.size()));
  }
  return err;
}

KLErr CGlobalPrefs::SetPrefLong(int32_t id, int32_t value) { return SetProperty(id, &value, 4, kPropTypeLong); }

KLErr CGlobalPrefs::SetPrefText(int32_t id, const char* text, int32_t length) {
  return SetProperty(id, text, length, kPropTypeText);
}

KLErr CGlobalPrefs::SetPrefData(int32_t id, const void* data, int32_t length) {
  return SetProperty(id, data, length, kPropTypeData);
}

void CGlobalPrefs::AttachClient(CPrefsListener* client) {
  if (client == nullptr) return;
  if (client->prefs != nullptr) client->prefs->DetachClient(client);
  client->nextClient = clients_;
  client->previousClient = nullptr;
  if (clients_ != nullptr) clients_->previousClient = client;
  clients_ = client;
  client->prefs = this;
}

void CGlobalPrefs::DetachClient(CPrefsListener* client) {
  if (client == nullptr || client->prefs != this) return;
  if (client->previousClient != nullptr) client->previousClient->nextClient = client->nextClient;
  if (client->nextClient != nullptr) client->nextClient->previousClient = client->previousClient;
  if (clients_ == client) clients_ = client->nextClient;
  client->nextClient = client->previousClient = nullptr;
  client->prefs = nullptr;
}
