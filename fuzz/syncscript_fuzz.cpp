// Feeds arbitrary bodies to the batch run of the sync documents a peer sends through its
// gateway: the first byte's bit 0 makes the body a directory-sync document (addressed to
// the directory-sync conference, run at the directory-sync level), else a site-sync
// document (its first line the peer's "PW" with the gateway's password, as the peer writes
// it). Whatever the body says, the run may only add, renew or remove remote names and routes
// of the gateway's own site or of a site reached through its mailbox: the local entries stay
// as they were, no route names site 0 or runs past the hop limit, and every route of the
// route table has its route entry in the directory. An input that leaves the synced entries
// otherwise than it found them has them put back, so every input starts from the same
// directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/gateway_postoffice.h"

namespace {

using gwfuzz::Check;

// Checks the directory after a run: whether it is as every input finds it (no remote name,
// the one route).
bool CheckDirectory(const gwfuzz::Office& o) {
  // The local entries: the same client ids, found by their user ids.
  Check(gwfuzz::CidOf("boss") == o.localCids[0]);
  Check(gwfuzz::CidOf("jdoe") == o.localCids[1]);
  Check(gwfuzz::CidOf("GW_SiteA") == o.localCids[2]);
  size_t others = 0, remoteNames = 0, routes = 0;
  gwfuzz::ForEachEntry(0, [&](const CR& entry) {
    const uint8_t type = entry.nameType();
    if (type == kNTRemoteName) {
      const uint32_t site = ReadRemoteNameInfo(entry).siteId;
      Check(site == gwfuzz::kPeerSite || site == gwfuzz::kRoutedSite);
      ++remoteNames;
    } else if (type == kNTRoute) {
      uint32_t site = 0;
      int32_t hops = 0;
      ReadRouteInfo(entry, &site, &hops);
      Check(site == gwfuzz::kRoutedSite);
      ++routes;
      if (hops != 2 || KLCompareStrings(entry.lastName(), gwfuzz::U("\x03" "Far")) != 0) ++routes;  // not the first one
    } else {
      ++others;
    }
  });
  Check(others == 3);
  RouteEntry r;
  for (uint32_t i = 0; RouteAt(i, &r); ++i) {
    Check(r.siteId != 0 && r.metric >= 0 && r.metric <= 1000);
    bool inDirectory = false;
    gwfuzz::ForEachEntry(kNTRoute, [&](const CR& entry) {
      uint32_t site = 0;
      int32_t hops = 0;
      ReadRouteInfo(entry, &site, &hops);
      if (site == r.siteId && KLCompareStrings(entry.lastName(), r.name) == 0) inDirectory = true;
    });
    Check(inDirectory);
  }
  return remoteNames == 0 && routes == 1 && RouteCount() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const gwfuzz::Office& o = gwfuzz::PostOffice();
  if (size == 0) return 0;
  const bool dirSync = (data[0] & 1) != 0;
  BatchSource source = gwfuzz::FromGateway(o.gateway, dirSync);
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  source.script = dirSync ? body : "PW gw\r" + body;
  KLPStrSet(source.subject, dirSync ? "Dir Sync" : "Site Sync");
  ProcessBatchMessage(&source, source.subject);
  if (!CheckDirectory(o)) gwfuzz::ResetSyncedEntries(o);
  return 0;
}
