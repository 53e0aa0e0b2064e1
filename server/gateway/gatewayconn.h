// A gateway's connection documents: the settings text named by the gateway (folder
// "Settings" of the server's folder), the transport document it names with CONNVIA (folder
// "QVP"), and the modem and login scripts the transport names with SCRIPT and SCRIPT2
// (folders "Modems" and "scripts"). Each is read whole up to 9999 bytes.
//
// Document names come from gateway documents: each must be one plain name (no "/", "\\",
// ":", control characters, "." alone or ".." anywhere); anything else is refused, never
// taken as a path. The password read here is never logged.
#pragma once

#include <string>

#include "runtime/klerr.h"

inline constexpr int32_t kGWErrBadDocumentName = 4105;

struct GatewayConnection {
  int32_t connectionType = 1;
  std::string settings;   // the settings text
  std::string transport;  // the CONNVIA document
  std::string modem;      // SCRIPT
  std::string script;     // SCRIPT2
  std::string userId;     // USERID, at most 15
  std::string password;   // PASSWORD, at most 12
  ~GatewayConnection();
};

// Whether a document name is one plain name.
bool IsPlainDocumentName(const std::string& name);

// Reads the connection document `name` and what it names into *out (USERID and PASSWORD
// too when `credentials`). 0; 4105 for a name that is not plain (logged "Gateway connection
// document name refused"); 1072 for CONNTYPE 0 or missing; the reader's codes (4103 a bad
// name, a missing file).
KLErr OpenConnectionDocument(const std::string& name, bool credentials, GatewayConnection* out);
