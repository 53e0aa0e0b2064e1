/*
 * Serves resources out of an ordered map from type and id to a data handle and a name, with no
 * file behind it. AddResource takes handles over; the plain lookups lend out the stored handle
 * itself, while the Copy variants return a duplicate the map does not keep. A lent handle stays
 * good until its entry is removed or replaced or the whole object goes, since each of those
 * disposes the data. Releasing or reloading leaves the stored data as it is.
 */
#include "client/app/sessionres.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// Turns a length-prefixed name into a std::string; null becomes the empty name, which
// GetNamedResource matches with nothing.
std::string NameOf(const unsigned char* name) {
  return name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
}

}  // namespace

CSessionResources::~CSessionResources() {
  for (auto& [key, entry] : resources_) KLDispose(&entry.data);
}

// Nothing of it lives in a file.
KLErr CSessionResources::Open(CKLFile**, int32_t) { return KLErr(kKLErrResNotFound); }
KLErr CSessionResources::Create(CKLFile**, KLOSType, KLOSType) { return KLErr(kKLErrResNotFound); }
KLErr CSessionResources::Compact() { return kNoErr; }
KLErr CSessionResources::ReservedOp12(uint32_t, uint32_t, uint32_t) { return KLErr(4110); }

KLHandle CSessionResources::GetResource(KLOSType type, int32_t id) {
  const auto it = resources_.find({type, id});
  return it != resources_.end() ? it->second.data : 0;
}

KLHandle CSessionResources::GetNamedResource(KLOSType type, const unsigned char* name) {
  const std::string wanted = NameOf(name);
  // The map is sorted by type and then id, so when two resources of a type share a name, ignoring
  // case, the one with the lower id is found.
  for (auto& [key, entry] : resources_)
    if (key.first == type && strcasecmp(entry.name.c_str(), wanted.c_str()) == 0 && !wanted.empty()) return entry.data;
  return 0;
}

KLHandle CSessionResources::GetResourceCopy(KLOSType type, int32_t id) {
  const KLHandle h = GetResource(type, id);
  return h != 0 ? KLHandToHand(h) : 0;
}

KLHandle CSessionResources::GetNamedResourceCopy(KLOSType type, const unsigned char* name) {
  const KLHandle h = GetNamedResource(type, name);
  return h != 0 ? KLHandToHand(h) : 0;
}

int32_t CSessionResources::GetResourceSize(KLOSType type, int32_t id) {
  const KLHandle h = GetResource(type, id);
  // An absent resource gives -1, which keeps it apart from one that is present with a size of 0.
  return h != 0 ? static_cast<int32_t>(KLGetHandleSize(h)) : -1;
}

// A type of 0 visits every entry, and a callback answer of 1 ends the walk early without making it
// an error. The callback must not remove the entry it is being shown, because the loop still needs
// that map position to advance.
KLErr CSessionResources::EnumResources(KLOSType type, KLEnumResProc callback, void* context) {
  bool any = false;
  for (auto& [key, entry] : resources_) {
    if (type != 0 && key.first != type) continue;
    any = true;
    unsigned char name[256] = {};
    name[0] = static_cast<unsigned char>(std::min<size_t>(entry.name.size(), 255));
    std::memcpy(name + 1, entry.name.data(), name[0]);
    if (callback(key.first, key.second, name, context) == 1) break;
  }
  return any ? KLErr(kNoErr) : KLErr(kKLErrResNotFound);
}

KLErr CSessionResources::EnumTypes(KLEnumTypeProc callback, void* context) {
  KLOSType last = 0;
  for (auto& [key, entry] : resources_) {
    // Entries of one type lie next to each other in the map, so comparing with the previous type
    // is enough to report each type once.
    if (key.first == last) continue;
    last = key.first;
    if (callback(key.first, context) == 1) break;
  }
  return kNoErr;
}

KLErr CSessionResources::GetResourceName(KLOSType type, int32_t id, unsigned char* name) {
  const auto it = resources_.find({type, id});
  if (it == resources_.end()) return KLErr(kKLErrResNotFound);
  name[0] = static_cast<unsigned char>(std::min<size_t>(it->second.name.size(), 255));
  std::memcpy(name + 1, it->second.name.data(), name[0]);
  return kNoErr;
}

KLErr CSessionResources::SetResourceName(KLOSType type, int32_t id, const unsigned char* name) {
  const auto it = resources_.find({type, id});
  if (it == resources_.end()) return KLErr(kKLErrResNotFound);
  it->second.name = NameOf(name);
  return kNoErr;
}

KLErr CSessionResources::RemoveResource(KLOSType type, int32_t id) {
  const auto it = resources_.find({type, id});
  if (it == resources_.end()) return KLErr(kKLErrResNotFound);
  // Entry has no destructor that frees its handle, so the data must be disposed before the erase.
  KLDispose(&it->second.data);
  resources_.erase(it);
  return kNoErr;
}

KLErr CSessionResources::ChangedResource(KLOSType type, int32_t id) {
  // There is nothing to write back, so this only confirms that the resource exists.
  return resources_.count({type, id}) != 0 ? KLErr(kNoErr) : KLErr(kKLErrResNotFound);
}

KLErr CSessionResources::AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) {
  if (h == 0) return KLErr(kKLErrResNoMemory);
  Entry& entry = resources_[{type, id}];
  // A new key starts with data 0 and disposes nothing. Adding the handle already stored must not
  // dispose it either, or the entry would keep a dead handle; then only the name changes.
  if (entry.data != 0 && entry.data != h) KLDispose(&entry.data);
  entry.data = h;
  entry.name = NameOf(name);
  return kNoErr;
}

KLErr CSessionResources::ReleaseResource(KLHandle* h) {
  // Nothing here can be read again: the data stays the source's until it goes, and only
  // the caller's reference is cleared.
  for (auto& [key, entry] : resources_)
    if (h != nullptr && *h != 0 && entry.data == *h) {
      *h = 0;
      return kNoErr;
    }
  return KLErr(kKLErrResNotFound);
}

KLErr CSessionResources::ReloadResource(KLHandle h) {
  for (auto& [key, entry] : resources_)
    if (entry.data == h) return kNoErr;
  return KLErr(kKLErrResNotFound);
}
