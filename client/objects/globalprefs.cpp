/*
 * Keeps preference values as properties of one object, tells interested clients about changes, and
 * moves the values to and from a resource through a property stream. Writes by key, by id and from
 * a stream meet in SetLong and SetData, which drop equal values, store through the base class, set
 * the changed flag and call Report. That flag decides whether the destructor saves, so loading and
 * copying put it back themselves. Clients form an intrusive doubly linked list that is copied
 * before each round of notifications, because a callback may alter it.
 */
#include "client/objects/globalprefs.h"

#include <cstring>
#include <vector>

#include "client/objects/propstream.h"
#include "client/objects/propstream_format.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"

namespace {

CGlobalPrefs* gGlobalPrefs = nullptr;

constexpr KLOSType kPrefsResType = KLFourCC("QVpf");
constexpr int32_t kErrReadOnly = 4110;

// The stored bytes of a property in its own type; false when there is none.
bool Stored(CPropertyRoot* object, int32_t key, int32_t type, std::vector<uint8_t>* out) {
  // The first call passes no buffer and just asks for the size; the second fetches the bytes. An
  // empty stored value returns true with an empty vector, which keeps it apart from a missing one.
  int32_t size = 0;
  if (object->GetProperty(key, nullptr, &size, type).code() != 0 || size < 0) return false;
  out->assign(size_t(size), 0);
  if (size == 0) return true;
  return object->GetProperty(key, out->data(), &size, type).code() == 0;
}

bool IsNumber(int32_t type) {
  return type == kPropTypeByte || type == kPropTypeShort || type == kPropTypeLong || type == kPropTypeULong;
}

int32_t SplitId(int32_t key) { return key & 0xFFFF; }
// The unsigned shift keeps rows from 0x8000 up positive. Key 0x00030065 splits into id 101 and
// index 3.
int32_t SplitIndex(int32_t key) { return int32_t(uint32_t(key) >> 16); }

// Called for the items of a stream. Going through the setters means clients hear of real changes
// and equal values stay silent; a value that cannot be stored is passed over, since the result is
// 0 either way.
int32_t LoadItem(int32_t key, const void* value, int32_t length, int32_t type, void* data) {
  auto* prefs = static_cast<CGlobalPrefs*>(data);
  // The stream's own items (class, lists, version, end) are no preferences.
  if (key >= kPropIdClass && key <= kPropIdEnd) return 0;
  if (IsNumber(type)) {
    (void)prefs->SetLong(SplitId(key), SplitIndex(key), FormLong(value, length));
  } else if (type == kPropTypeData || type == kPropTypeText) {
    (void)prefs->SetData(type, SplitId(key), SplitIndex(key), value, length);
  }
  return 0;
}

}  // namespace

CGlobalPrefs* GetGlobalPrefs() { return gGlobalPrefs; }
// Replaces the pointer only: the previous object is neither deleted nor relieved of its clients,
// for which MoveClientsTo exists.
void SetGlobalPrefs(CGlobalPrefs* prefs) { gGlobalPrefs = prefs; }

CGlobalPrefs::~CGlobalPrefs() {
  // Saving comes before detaching and needs the document to be still alive, so the document must
  // outlive this object or be unset first.
  if (document != nullptr && changed) (void)SaveToSettings(*document);
  while (clients_ != nullptr) DetachClient(clients_);
  if (gGlobalPrefs == this) gGlobalPrefs = nullptr;
}

const PropertyEntry* CGlobalPrefs::GetDescriptor() {
  // Built on the first call and shared by all instances; the static vector keeps the returned
  // pointer valid.
  static const std::vector<PropertyEntry> d = MakeDescriptor("CGlobalPrefs", kClassIdGlobalPrefs, {});
  return d.data();
}

int32_t CGlobalPrefs::IsKindOf(int32_t classId) {
  return classId == kClassIdGlobalPrefs ? 1 : CPropertyRoot::IsKindOf(classId);
}

KLErr CGlobalPrefs::SetProperty(int32_t key, const void* source, int32_t sourceLength, int32_t sourceType) {
  if (IsNumber(sourceType)) {
    if (source == nullptr) return kPropErrTypeNotHandled;
    // The width follows from the type, not from sourceLength: a longer source is read only up to
    // the width, a shorter one is refused.
    const int32_t width = sourceType == kPropTypeByte ? 1 : sourceType == kPropTypeShort ? 2 : 4;
    if (sourceLength < width) return kPropErrTypeNotHandled;
    return SetLong(SplitId(key), SplitIndex(key), FormLong(source, width)) ? KLErr(0) : KLErr(kPropErrTypeNotHandled);
  }
  if (sourceType == kPropTypeData || sourceType == kPropTypeText) {
    return SetData(sourceType, SplitId(key), SplitIndex(key), source, sourceLength) ? KLErr(0)
                                                                                     : KLErr(kPropErrTypeNotHandled);
  }
  return CPropertyRoot::SetProperty(key, source, sourceLength, sourceType);
}

KLErr CGlobalPrefs::Attach(CPropertyRoot* parent, int32_t source) {
  if (parent != nullptr || source != kPrefsCommitSource) return CPropertyRoot::Attach(parent, source);
  // The stream is written first, then the document is saved, then clients are told, so they do not
  // hear of a commit that failed for a reason other than a read-only document.
  if (commitStream != nullptr) KL_TRY(WriteToStream(commitStream));
  if (document != nullptr) {
    KLErr err = SaveToSettings(*document);
    // A read-only file keeps the values in memory; the clients still hear of the commit.
    if (!err.ok() && err.code() != kErrReadOnly) return err;
  }
  std::vector<CPrefsListener*> clients;
  for (CPrefsListener* c = clients_; c != nullptr; c = c->nextClient) clients.push_back(c);
  for (CPrefsListener* c : clients) {
    // A client that an earlier callback detached or moved to another object is skipped.
    if (c->prefs == this) c->OnPrefsCommitted(editorObject);
  }
  return 0;
}

int32_t CGlobalPrefs::GetLong(int32_t id, int32_t index, int32_t* value) {
  return GetPropLong(id & 0xFFFF, index, value);
}

int32_t CGlobalPrefs::SetLong(int32_t id, int32_t index, int32_t value) {
  const int32_t key = PrefKey(id, index);
  int32_t size = 0, type = 0;
  const bool exists = GetPropertyInfo(key, &size, &type).ok();
  int32_t old = 0;
  // Storing an equal number counts as success but neither sets the changed flag nor reaches the
  // clients.
  if (exists && GetLong(id, index, &old) && old == value) return 1;
  // A key kept narrow stays narrow only while the value fits it at both ends.
  KLErr err = 0;
  if (exists && type == kPropTypeShort && value >= INT16_MIN && value <= INT16_MAX) {
    const int16_t v = int16_t(value);
    // The base class is named explicitly because the override of SetProperty leads back into
    // SetLong and would recurse. As for widths, a 16-bit key set to 40000 exceeds 32767 and
    // becomes 32-bit, and a later 5 stays 32-bit.
    err = CPropertyRoot::SetProperty(key, &v, 2, kPropTypeShort);
  } else if (exists && type == kPropTypeByte && value >= INT8_MIN && value <= INT8_MAX) {
    const int8_t v = int8_t(value);
    err = CPropertyRoot::SetProperty(key, &v, 1, kPropTypeByte);
  } else {
    err = CPropertyRoot::SetProperty(key, &value, 4, kPropTypeLong);
  }
  if (!err.ok()) return 0;
  changed = 1;
  // Clients are given a 32-bit number even when the key is stored in 8 or 16 bits.
  Report(key, value, kPropTypeLong, &value, 4);
  return 1;
}

int32_t CGlobalPrefs::SetData(int32_t kind, int32_t id, int32_t index, const void* data, int32_t length) {
  if (kind != kPropTypeData && kind != kPropTypeText) return 0;
  if (length < 0 || (data == nullptr && length > 0)) return 0;
  const int32_t key = PrefKey(id, index);
  std::vector<uint8_t> before;
  const bool had = Stored(this, key, kind, &before);
  // Writing an empty value where none exists succeeds without creating the key; emptying a value
  // that has bytes goes on to the store.
  if (length == 0 && (!had || before.empty())) return 1;
  if (had && before.size() == size_t(length) && (length == 0 || memcmp(before.data(), data, size_t(length)) == 0)) {
    return 1;
  }
  if (!CPropertyRoot::SetProperty(key, data, length, kind).ok()) return 0;
  changed = 1;
  Report(key, 0, kind, data, length);
  return 1;
}

int32_t CGlobalPrefs::GetString(int32_t id, int32_t index, void* buffer, int32_t* length) {
  return GetPropText(id & 0xFFFF, index, buffer, length);
}

int32_t CGlobalPrefs::GetData(int32_t id, int32_t index, void* buffer, int32_t* length) {
  return GetPropData(id & 0xFFFF, index, buffer, length);
}

int32_t CGlobalPrefs::GetStringSize(int32_t id, int32_t index) {
  int32_t size = 0, type = 0;
  // An empty string gives 0, while a missing key or one of another type gives -1.
  if (!GetPropertyInfo(PrefKey(id, index), &size, &type).ok() || type != kPropTypeText) return -1;
  return size;
}

int32_t CGlobalPrefs::GetDataSize(int32_t id, int32_t index) {
  int32_t size = 0, type = 0;
  if (!GetPropertyInfo(PrefKey(id, index), &size, &type).ok() || type != kPropTypeData) return -1;
  return size;
}

// The range test uses the id without its row, so a client for ids 100 to 110 hears of key
// 0x00030065 (id 101, row 3) and receives the whole key. The data pointer is the setter's argument
// or a local variable, so a client that needs the bytes later must copy them.
void CGlobalPrefs::Report(int32_t key, int32_t value, int32_t type, const void* data, int32_t length) {
  const int32_t id = SplitId(key);
  // A client may detach itself (or others) while it is told: walk a copy of the list and
  // skip those that left.
  std::vector<CPrefsListener*> clients;
  for (CPrefsListener* c = clients_; c != nullptr; c = c->nextClient) clients.push_back(c);
  for (CPrefsListener* c : clients) {
    if (c->prefs != this || id < c->lowId || id > c->highId) continue;
    c->PrefsChanged(key, value, type, data, length);
  }
}

KLErr CGlobalPrefs::LoadFromSettings(const CPrefsDocument& doc) {
  if (doc.resources == nullptr) return 0;
  KLHandle h = doc.resources->GetResource(kPrefsResType, 0);
  KLErr err = 0;
  if (h != 0) {
    CPropStream stream;
    err = stream.SetHandle(h);
    if (err.ok()) err = stream.ReadItems(LoadItem, this);
  }
  // Storing the items set the flag although they came from the file; without this the destructor
  // would write them back.
  changed = 0;
  return err;
}

// Merges rather than replaces: keys that the source lacks keep their values here.
KLErr CGlobalPrefs::CopyFrom(CGlobalPrefs& source) {
  CPropStream out;
  KL_TRY(source.WriteToStream(&out));
  KL_TRY(out.WriteEnd());
  CPropStream in;
  KL_TRY(in.SetHandle(out.Data()));
  const int32_t wasChanged = changed;
  const KLErr err = in.ReadItems(LoadItem, this);
  changed = wasChanged;
  return err;
}

KLErr CGlobalPrefs::SaveToSettings(const CPrefsDocument& doc) {
  if (doc.resources == nullptr || doc.readOnly) return kErrReadOnly;
  CPropStream stream;
  KL_TRY(WriteToStream(&stream));
  KL_TRY(stream.WriteEnd());
  KLHandle h = 0;
  {
    KLHandleLock lock(stream.Data());
    if (!lock) return kPropErrMemory;
    // The bytes are copied into a handle of their own before the old resource is removed, so a
    // failure up to this point leaves the stored preferences untouched.
    KL_TRY(KLPtrToHand(lock.bytes(), &h, uint32_t(stream.Used())));
  }
  if (doc.resources->GetResourceSize(kPrefsResType, 0) >= 0) (void)doc.resources->RemoveResource(kPrefsResType, 0);
  KLErr err = doc.resources->AddResource(h, kPrefsResType, 0, nullptr);
  if (!err.ok()) {
    // The resource was not added, so the handle is still this method's to free.
    KLDispose(&h);
    return err;
  }
  KL_TRY(doc.resources->Compact());
  // Reached only after the document was written; after an earlier error a set flag stays set, and
  // the destructor tries again.
  changed = 0;
  return 0;
}

KLErr CGlobalPrefs::SetPrefLong(int32_t id, int32_t value) {
  // The id may carry a row in its upper half: 0x00020065 sets row 2 of id 101.
  return SetLong(SplitId(id), SplitIndex(id), value) ? KLErr(0) : KLErr(kPropErrTypeNotHandled);
}

KLErr CGlobalPrefs::SetPrefText(int32_t id, const char* text, int32_t length) {
  return SetData(kPropTypeText, SplitId(id), SplitIndex(id), text, length) ? KLErr(0) : KLErr(kPropErrTypeNotHandled);
}

KLErr CGlobalPrefs::SetPrefData(int32_t id, const void* data, int32_t length) {
  return SetData(kPropTypeData, SplitId(id), SplitIndex(id), data, length) ? KLErr(0) : KLErr(kPropErrTypeNotHandled);
}

void CGlobalPrefs::AttachClient(CPrefsListener* client) {
  if (client == nullptr) return;
  // This also covers a client already in this list: it is unlinked and moved to the head, where
  // linking it twice would corrupt the chain.
  if (client->prefs != nullptr) client->prefs->DetachClient(client);
  client->nextClient = clients_;
  client->previousClient = nullptr;
  if (clients_ != nullptr) clients_->previousClient = client;
  clients_ = client;
  client->prefs = this;
}

void CGlobalPrefs::MoveClientsTo(CGlobalPrefs* other) {
  // Moving to itself would put the same client back at the head each time and never end.
  if (other == nullptr || other == this) return;
  // Attaching leaves this object first, so the list shrinks each time.
  while (clients_ != nullptr) other->AttachClient(clients_);
}

void CGlobalPrefs::DetachClient(CPrefsListener* client) {
  if (client == nullptr || client->prefs != this) return;
  if (client->previousClient != nullptr) client->previousClient->nextClient = client->nextClient;
  if (client->nextClient != nullptr) client->nextClient->previousClient = client->previousClient;
  if (clients_ == client) clients_ = client->nextClient;
  // Cleared links let the client be attached again, and the null prefs makes the notification
  // loops skip it.
  client->nextClient = client->previousClient = nullptr;
  client->prefs = nullptr;
}
