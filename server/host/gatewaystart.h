// deskserver's gateways: the gateway table's accounts made and removed by user maintenance,
// the "Gateways" folder's documents read at the setup reload, and saved gateway documents
// installed at once.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class CR;

// A gateway's account as user maintenance makes it: a directory entry of name type 4 (last
// name `name`, user id `account`) with its mailbox. 0 with *out as entered, or the code.
KLErr CreateGatewayAccount(const std::string& name, const std::string& account, CR* out);
// The gateway whose mailbox is (volume, folder id): true with its site and password (the
// batch run's look-up of where a script came from).
bool GatewayByMailbox(int16_t volume, uint32_t dirId, uint32_t* site, std::string* password);

// The batch run's side of the scripts that come through gateways: where a script came from
// (a gateway's mailbox), batch administration by password, the directory-sync conference,
// and the multi-site checks of the directory-sync commands. Part of InstallGatewayHooks.
void InstallSyncScriptHooks();
// Call before the administrator's configuration is read.
void InstallGatewayHooks();
// After the first setup reload: the server no longer counts as starting (Internet mail is
// recovered only while it does).
void EndGatewayStartup();
