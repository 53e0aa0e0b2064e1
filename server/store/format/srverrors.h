// The server's result codes: 0 for success, 1001-1098 for a failure that can reach the
// client, or a code of another range passed up unchanged (file layer 41xx, memory 48xx).
//
// Each code has two texts in the program's string table (resources/qvp_errors.vrc, the one
// manifest shared with the protocol's codes): the short name used in server log lines,
// string list 1001 item code - 1000 (string id 16016 + code - 1001), and the sentence the
// client shows, string id 1600 + code - 1001 (the runtime's error-text rule). Log lines
// read them through ErrorCodeText (server/log/srvlog.h).
//
// 1063, 1064, 1068, 1073, 1076, 1089, 1091 and 1098 have no texts and are never produced.
#pragma once

#include <cstdint>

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

// Internal to the object store: the session already has this object open. It never leaves
// the server; the object service answers such an open with protocol code 62.
inline constexpr int32_t kSrvErrAlreadyOpen = 1702;

// Whether `code` is one of the numbered server codes above (1001-1098 with texts).
bool IsServerErrorCode(int32_t code);

// String-table ids of a server code's short name (list 1001, item code - 1000) and of its
// sentence for the user.
inline constexpr int32_t SrvErrShortNameId(int32_t code) { return 16016 + code - kSrvErrFirst; }
inline constexpr int32_t SrvErrSentenceId(int32_t code) { return 1600 + code - kSrvErrFirst; }
