// deskserver's gateways: the gateway table's accounts made and removed by user maintenance,
// the "Gateways" folder's documents read at the setup reload, and saved gateway documents
// installed at once.
#pragma once

// Call before the administrator's configuration is read.
void InstallGatewayHooks();
// After the first setup reload: the server no longer counts as starting (Internet mail is
// recovered only while it does).
void EndGatewayStartup();
