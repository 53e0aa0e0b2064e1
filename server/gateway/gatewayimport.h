// The inbound import: the items a gateway run takes from a peer become local messages. The
// recipients are resolved against this server's directory (or to a gateway or route), the
// message is made beside the first recipient's mailbox, its subject, sender, envelope,
// names and body written, and it is submitted to the delivery queue.
//
// Every item goes through the import ledger (importledger.h): an item is marked pending
// before its submission and filed after it, so a server stopped between the two and asked
// for the item again finds it queued and confirms it instead of filing it twice; an item
// filed or confirmed before is confirmed at the peer again, never filed again.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"
#include "server/gateway/gatewayclient.h"
#include "server/store/format/objformat.h"

struct GatewayRec;

// What one run knows of the peer and of its gateway.
struct GatewaySite {
  uint32_t remoteSite = 0;     // from the login reply
  int32_t remoteVersion = 0;
  uint16_t remoteCodePage = 0;
  std::string remoteName;      // at most 23
  uint32_t peerSite = 0;       // the ledger's peer: the gateway's site (field 1208), else the remote's
  NameID gateway;              // the gateway's own name entry (its mailbox)
  std::string gatewayName;
  int16_t linkKind = 0;        // only the home gateway (link kind 6) may make conferences
  bool looseNames = false;
  bool temporary = false;
  int16_t batchMode = 1;
  bool mismatch = false;       // a name named a site that is neither ours, the peer's nor one we reach
  int32_t stopReason = 0;      // 1 no disk space, 3 the queue nearly full
  // Items whose confirm was sent, by ledger key, awaiting the peer's answer.
  struct Pending;
  Pending* pending = nullptr;
};

// Makes the import's side of a run for the gateway entry (null: a run with no entry): the
// operations the client calls, on a site record the import owns until the release.
GatewayImport MakeGatewayImport(const GatewayRec* entry);
// The site record behind an import's context (tests).
GatewaySite* ImportSite(const GatewayImport& import);

// Creates a conference an item names that this server does not keep, of the name's type (2,
// 17, 18 or 20): asked only on the home gateway's runs; for any other gateway the name is
// unresolved (2008).
using CreateConferenceHook = KLErr (*)(uint8_t nameType, const unsigned char* name);
void SetCreateConferenceHook(CreateConferenceHook hook);

// At the start, once the queue has been read back and before anything is delivered: every
// item the ledger holds as pending whose submission is in the queue is marked filed (the
// server stopped between the submission and its note); the others were never submitted and
// are filed when the peer offers them again. The number marked.
int32_t ResolvePendingImports(uint32_t now);

// The queue item name an import submits under: "GW" and eight hex digits of the item's key.
std::string ImportQueueName(uint32_t keyHash);

// The import's codes.
inline constexpr int32_t kGWImportUnresolved = 2008;
inline constexpr int32_t kGWImportAmbiguous = 2009;
inline constexpr int32_t kGWImportUnknownType = 2003;
inline constexpr int32_t kGWImportNoRoute = 2011;
