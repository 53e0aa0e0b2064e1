// Protocol error codes: the one code space of the protocol stack and of server replies.
//
// 0 is success. 1001-1098 are shared by server and client (server replies and link-layer
// failures); each has a short name (string-table id 16016 + code - 1001: string list
// 1001, item code - 1000, used in server log lines) and a sentence for the user (id 1600
// + code - 1001, the general error-text rule), in every program's string table from
// resources/qvp_errors.vrc. 1201-1213 are the client session's, 1500-1504 the serial
// framing's line codes (no texts), and 4006-4009 and 4044 connection failures; the
// client's texts of both are in resources/qvp_client_errors.vrc.
#pragma once

#include <cstdint>

// ---- Codes shared by server and client ----
inline constexpr int32_t kQVPServerCodeFirst = 1001;
inline constexpr int32_t kQVPServerCodeLast = 1098;

inline constexpr int32_t kQVPErrVersionMismatch = 1001;   // "Server/Client version mismatch"
inline constexpr int32_t kQVPErrOutOfMemory = 1002;       // "Server out of memory"
inline constexpr int32_t kQVPErrNoSuchUser = 1003;
inline constexpr int32_t kQVPErrNullPacket = 1004;        // stream framing and message faults
inline constexpr int32_t kQVPErrInvalidObjId = 1005;
inline constexpr int32_t kQVPErrNotLoggedIn = 1010;
inline constexpr int32_t kQVPErrUnimplemented = 1011;     // "Unimplemented/Unknown request"
inline constexpr int32_t kQVPErrNoTransmitBuffers = 1012;
inline constexpr int32_t kQVPErrAlreadyLoggedIn = 1013;
inline constexpr int32_t kQVPErrNotImplemented = 1017;    // an operation a layer does not provide
inline constexpr int32_t kQVPErrResourceLimit = 1018;
inline constexpr int32_t kQVPErrInternal = 1019;          // "Internal Server Error"
inline constexpr int32_t kQVPErrLinkFailed = 1027;        // "Comm Link has failed"
inline constexpr int32_t kQVPErrNoModemResponse = 1034;
inline constexpr int32_t kQVPErrServerNotFound = 1044;
inline constexpr int32_t kQVPErrDuplicateServerName = 1045;
inline constexpr int32_t kQVPErrModemError = 1054;        // "Modem returned 'ERROR'"
inline constexpr int32_t kQVPErrPortInUse = 1057;
inline constexpr int32_t kQVPErrPortNotInstalled = 1058;
inline constexpr int32_t kQVPErrCarrierLost = 1061;
inline constexpr int32_t kQVPErrNotConfigured = 1072;     // "Connection not configured properly"
inline constexpr int32_t kQVPErrNoIPX = 1074;
inline constexpr int32_t kQVPErrNoSocket = 1075;          // "Could not open socket"
inline constexpr int32_t kQVPErrScript = 1083;            // "Error in QVP script"
inline constexpr int32_t kQVPErrAlreadyInUse = 1084;

// ---- Client session codes ----
inline constexpr int32_t kQVPErrClientOutOfMemory = 1201;
inline constexpr int32_t kQVPErrQVPFolderMissing = 1202;
inline constexpr int32_t kQVPErrModemFolderMissing = 1203;
inline constexpr int32_t kQVPErrBadQVPFile = 1204;
inline constexpr int32_t kQVPErrTimeout = 1205;
inline constexpr int32_t kQVPErrNoServerModem = 1206;
inline constexpr int32_t kQVPErrNotAServer = 1207;
inline constexpr int32_t kQVPErrQueueOutOfSync = 1208;
inline constexpr int32_t kQVPErrCannotOpenFile = 1209;
inline constexpr int32_t kQVPErrTransferFailed = 1210;
inline constexpr int32_t kQVPErrResumeNameMismatch = 1211;
inline constexpr int32_t kQVPErrRequestNotHandled = 1212;
inline constexpr int32_t kQVPErrFieldTooLarge = 1213;

// ---- Serial framing line codes: 1500 + n - 1 names the configured line Ln ----
inline constexpr int32_t kQVPLineProtocol1 = 1500;  // used inside the framing
inline constexpr int32_t kQVPLineProtocol2 = 1501;  // used inside the framing
inline constexpr int32_t kQVPLineBanner = 1502;     // returned for L3 and L4
inline constexpr int32_t kQVPLineHangup = 1504;     // returned for L5 to L8
inline constexpr int32_t QVPSerialLineCode(int32_t line) { return 1500 + line - 1; }

// ---- Connection failures, by the connector's progress code ----
inline constexpr int32_t kQVPErrLineBusy = 4006;
inline constexpr int32_t kQVPErrNoAnswer = 4007;
inline constexpr int32_t kQVPErrNoDialTone = 4008;
inline constexpr int32_t kQVPErrServerModemSilent = 4009;
inline constexpr int32_t kQVPErrNoCarrier = 4044;
// 10 busy, 11 no dial tone, 12 no answer, 13 no carrier; anything else 4009.
int32_t QVPConnectFailureCode(int32_t progress);

// ---- Texts ----

// The string-table id of the short name of a code 1001-1098, else -1.
int32_t QVPErrorShortNameId(int32_t code);
// The string-table id of the code's sentence for the user (client texts for 1201-1213 and
// 4006-4044); -1 for codes without one (0, negatives, the line codes 1500-1504).
int32_t QVPErrorSentenceId(int32_t code);
// The short name of a code 1001-1098 as a KLStr255 from the program's string table; empty
// for other codes and codes without one (1063, 1064, 1068, ...). Returns 1 when found.
int32_t QVPGetErrorShortName(int32_t code, unsigned char* text);
