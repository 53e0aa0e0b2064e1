// Protocol error codes: the one code space of the protocol stack and of server replies.
//
// 0 is success. 1001-1098 (kSrvErr...) are shared by server and client: server replies and
// link-layer failures. Each has a short name (string-table id 16016 + code - 1001: string
// list 1001, item code - 1000, used in server log lines) and a sentence for the user (id
// 1600 + code - 1001, the general error-text rule), in every program's string table from
// resources/qvp_errors.vrc. 1201-1213 are the client session's, 1500-1504 the serial
// framing's line codes (no texts), and 4006-4009 and 4044 connection failures; the
// client's texts of both are in resources/qvp_client_errors.vrc.
#pragma once

#include <cstdint>

// ---- Codes shared by server and client ----
// The server's result codes, which the link layers raise as well: the client, the server and
// the links all name them here. 1063, 1064, 1073, 1076, 1089, 1091 and 1098 have no texts
// and are never produced; 1068 has none either and never reaches a user.
inline constexpr int32_t kSrvErrFirst = 1001;
inline constexpr int32_t kSrvErrLast = 1098;

inline constexpr int32_t kSrvErrVersionMismatch = 1001;         // "Server/Client version mismatch"
inline constexpr int32_t kSrvErrNoMemory = 1002;                // "Server out of memory"
inline constexpr int32_t kSrvErrNoSuchUser = 1003;              // "No such user"
inline constexpr int32_t kSrvErrNullPacket = 1004;              // "Null packet"
inline constexpr int32_t kSrvErrInvalidObjID = 1005;            // "Invalid ObjID"
inline constexpr int32_t kSrvErrDocumentDamaged = 1006;         // "Document damaged"
inline constexpr int32_t kSrvErrObjectDamaged = 1007;           // "Server object is damaged"
inline constexpr int32_t kSrvErrNotWritable = 1008;             // "Object cannot be written to"
inline constexpr int32_t kSrvErrWriteFailed = 1009;             // "Failed writing data to object"
inline constexpr int32_t kSrvErrNotLoggedIn = 1010;             // "Not logged in"
inline constexpr int32_t kSrvErrUnknownRequest = 1011;          // "Unimplemented/Unknown request"
inline constexpr int32_t kSrvErrNoTransmitBuffers = 1012;       // "No Transmit Buffers Available"
inline constexpr int32_t kSrvErrAlreadyLoggedIn = 1013;         // "Already logged in"
inline constexpr int32_t kSrvErrUnknownObjType = 1014;          // "Unknown object type"
inline constexpr int32_t kSrvErrNoCurrentObject = 1015;         // "No current object"
inline constexpr int32_t kSrvErrBadSMParameters = 1016;         // "Incorrect SM parameters"
inline constexpr int32_t kSrvErrNotImplemented = 1017;          // "Not implemented"
inline constexpr int32_t kSrvErrResourceLimit = 1018;           // "Server Resource Limit Exceeded"
inline constexpr int32_t kSrvErrInternal = 1019;                // "Internal Server Error"
inline constexpr int32_t kSrvErrOutsideFile = 1020;             // "Outside File Boundary"
inline constexpr int32_t kSrvErrAccessConflict = 1021;          // "Access Conflict"
inline constexpr int32_t kSrvErrNotEmpty = 1022;                // "Object not empty"
inline constexpr int32_t kSrvErrCannotInsertName = 1023;        // "Cannot insert a name here"
inline constexpr int32_t kSrvErrDeliveryQueueFull = 1024;       // "Message Delivery Queue is full"
inline constexpr int32_t kSrvErrTooManyConferences = 1025;      // "Cannot subscribe/monitor that many conferences"
inline constexpr int32_t kSrvErrFileSentAlready = 1026;         // "File Sent Already"
inline constexpr int32_t kSrvErrLinkFailed = 1027;              // "Comm Link has failed"
inline constexpr int32_t kSrvErrBadPersonName = 1028;           // "Bad Person Name"
inline constexpr int32_t kSrvErrNotAdministrator = 1029;        // "User Not Administrator"
inline constexpr int32_t kSrvErrAccessDenied = 1030;            // "Access Denied"
inline constexpr int32_t kSrvErrAlreadyRegistered = 1031;       // "User Already Registered"
inline constexpr int32_t kSrvErrNotAConference = 1032;          // "Cannot subscribe: not a conference."
inline constexpr int32_t kSrvErrConferenceNameTaken = 1033;     // "Conference name not unique"
inline constexpr int32_t kSrvErrNoModemResponse = 1034;         // "No response from modem"
inline constexpr int32_t kSrvErrInvalidPassword = 1035;         // "Invalid Password"
inline constexpr int32_t kSrvErrCannotReply = 1036;             // "Can't Reply"
inline constexpr int32_t kSrvErrConferenceFull = 1037;          // "Maximum number of conference items reached"
inline constexpr int32_t kSrvErrODLockTimeout = 1038;           // "OD Lock Timeout"
inline constexpr int32_t kSrvErrFileSystem = 1039;              // "File System Error"
inline constexpr int32_t kSrvErrCannotForward = 1040;           // "Can't Forward"
inline constexpr int32_t kSrvErrNotAddressed = 1041;            // "Not Addressed"
inline constexpr int32_t kSrvErrWriteProtected = 1042;          // "Server Write Protected"
inline constexpr int32_t kSrvErrNoResume = 1043;                // "No resume"
inline constexpr int32_t kSrvErrServerNotFound = 1044;          // "Server not found"
inline constexpr int32_t kSrvErrDuplicateServerName = 1045;     // "Duplicate server name"
inline constexpr int32_t kSrvErrNotRegularUser = 1046;          // "Not a regular user"
inline constexpr int32_t kSrvErrBadUserClass = 1047;            // "Bad user class"
inline constexpr int32_t kSrvErrFileDeleted = 1048;             // "File has been deleted"
inline constexpr int32_t kSrvErrDailyTimeLimit = 1049;          // "Daily time limit exceeded"
inline constexpr int32_t kSrvErrDirectoryInconsistent = 1050;   // "User Directory contains inconsistent data."
inline constexpr int32_t kSrvErrUserLoggedOff = 1051;           // "User has logged off"
inline constexpr int32_t kSrvErrClientLacksFeature = 1052;      // "User's application lacks feature"
inline constexpr int32_t kSrvErrLogonsDisabled = 1053;          // "Logons are disabled"
inline constexpr int32_t kSrvErrModemError = 1054;              // "Modem returned 'ERROR'"
inline constexpr int32_t kSrvErrNoCommToolbox = 1055;           // "Communication Toolbox has not been installed"
inline constexpr int32_t kSrvErrCommToolMissing = 1056;         // "Communications Tool missing or incorrectly configured"
inline constexpr int32_t kSrvErrPortInUse = 1057;               // "Serial port in use by another application"
inline constexpr int32_t kSrvErrPortNotInstalled = 1058;        // "Serial port hardware not installed"
inline constexpr int32_t kSrvErrChatDisabled = 1059;            // "User has disabled chat"
inline constexpr int32_t kSrvErrNoSuchConference = 1060;        // "Conference does not exist"
inline constexpr int32_t kSrvErrCarrierLost = 1061;             // "Modem has dropped the connection."
inline constexpr int32_t kSrvErrEndOfThread = 1062;             // "End of thread"
inline constexpr int32_t kSrvErrNotPartialFile = 1065;          // "Not a partial file"
inline constexpr int32_t kSrvErrPartialFile = 1066;             // "Partial file"
inline constexpr int32_t kSrvErrEditBeforeOpen = 1067;          // "Cannot edit until open"
inline constexpr int32_t kSrvErrNothingToOpen = 1068;              // carried out, nothing to open (dropped silently)
inline constexpr int32_t kSrvErrDBExtensionMissing = 1069;      // "Database extension missing"
inline constexpr int32_t kSrvErrVolumeNotAvailable = 1070;      // "Volume not available"
inline constexpr int32_t kSrvErrCrossVolumeMove = 1071;         // "Cannot move across volumes"
inline constexpr int32_t kSrvErrNotConfigured = 1072;           // "Connection not configured properly"
inline constexpr int32_t kSrvErrNoIPX = 1074;                   // "IPX not loaded"
inline constexpr int32_t kSrvErrNoSocket = 1075;                // "Could not open socket"
inline constexpr int32_t kSrvErrHasPartialFiles = 1077;         // "Cannot send; has partial files"
inline constexpr int32_t kSrvErrCannotUnsend = 1078;            // "Cannot Unsend"
inline constexpr int32_t kSrvErrAutoforwardLoop = 1079;         // "Autoforward loop detected"
inline constexpr int32_t kSrvErrNameInUse = 1080;               // "Name already in use"
inline constexpr int32_t kSrvErrNotFound = 1081;                // "Not found"
inline constexpr int32_t kSrvErrSetupIncomplete = 1082;         // "Setup incomplete"
inline constexpr int32_t kSrvErrScript = 1083;                  // "Error in QVP script"
inline constexpr int32_t kSrvErrAlreadyInUse = 1084;            // "Already in use"
inline constexpr int32_t kSrvErrNoMacTCP = 1085;                // "Could not load MacTCP"
inline constexpr int32_t kSrvErrNoOTTCP = 1086;                 // "Could not load Open Transport TCP"
inline constexpr int32_t kSrvErrNoAppleTalk = 1087;             // "Could not load AppleTalk driver"
inline constexpr int32_t kSrvErrNoOTAppleTalk = 1088;           // "Could not load OT AppleTalk driver"
inline constexpr int32_t kSrvErrNoLoginSupport = 1090;          // "Server does not support login"
inline constexpr int32_t kSrvErrSessionMemoryLimit = 1092;      // "Session memory limit reached"
inline constexpr int32_t kSrvErrDiskQuota = 1093;               // "Disk quota exceeded"
inline constexpr int32_t kSrvErrDiskQuotaReadOnly = 1094;       // "Disk quota exceeded - read-only access"
inline constexpr int32_t kSrvErrAliasExists = 1095;             // "Alias already exists"
inline constexpr int32_t kSrvErrMustRead = 1096;                // "Must read message"
inline constexpr int32_t kSrvErrNoCalendar = 1097;              // "No calendar found"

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
