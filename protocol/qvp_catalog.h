// The QVP message catalogue: the per-code rules that turn a message record into wire bytes
// and back.
//
// Every message is identified by a code (QVPEventCode, 0 to 68) and carries one record.
// In memory a record is a 532-byte block in host byte order with its fields at fixed
// offsets; the first 16-bit word is the result word of replies and events (0 = success,
// else a protocol error code, qvp_errors.h). On the wire the converted numbers are
// big-endian, some texts are packed one after another, and the record is cut to a length
// that depends on the code. Request layouts are what a client sends to the server and
// what the server sends to a client object (command byte top bit clear); event layouts
// are replies and events from the server (command byte top bit set).
//
// Every program carries the same catalogue, so both ends of a link agree on every layout.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

typedef int32_t QVPEventCode;

inline constexpr int32_t kQVPRecordSize = 532;  // a record in memory; the largest wire body
inline constexpr int32_t kQVPLastCode = 68;      // codes run from 0 to kQVPLastCode
inline constexpr uint16_t kQVPProtocolVersion = 13;

// Codes the protocol stack gives a role; the others mean something to the client
// application and the server only.
inline constexpr QVPEventCode kQVPLogin = 4;             // login request and reply
inline constexpr QVPEventCode kQVPLogout = 5;            // either side
inline constexpr QVPEventCode kQVPOpenObject = 7;        // reply carries object id and type
inline constexpr QVPEventCode kQVPObjectData = 8;        // server to client, by sub-type
inline constexpr QVPEventCode kQVPUpdateField = 9;       // update a field of an open object
inline constexpr QVPEventCode kQVPInsertFieldData = 10;  // chunks at an offset
inline constexpr QVPEventCode kQVPDeleteFieldData = 11;
inline constexpr QVPEventCode kQVPCloseObject = 12;
inline constexpr QVPEventCode kQVPCreateObject = 13;
inline constexpr QVPEventCode kQVPRaisePriority = 18;
inline constexpr QVPEventCode kQVPDownload = 22;  // also sent unsolicited by the server
inline constexpr QVPEventCode kQVPSendObject = 26;
inline constexpr QVPEventCode kQVPSubscribe = 29;
inline constexpr QVPEventCode kQVPSelectItem = 34;
inline constexpr QVPEventCode kQVPServerText = 39;   // text to show the user
inline constexpr QVPEventCode kQVPPreLogin = 50;     // accepted before login; version at 29
inline constexpr QVPEventCode kQVPLinkParams = 51;   // link parameter exchange
inline constexpr QVPEventCode kQVPServerControl = 53;
inline constexpr QVPEventCode kQVPUnsolicitedOpen = 60;
inline constexpr QVPEventCode kQVPAlreadyOpen = 62;
inline constexpr QVPEventCode kQVPOpenListItem = 63;  // reply as for 7, object id further in
inline constexpr QVPEventCode kQVPRetrieve = 66;      // operation 0 stops, 1 asks for a range
inline constexpr QVPEventCode kQVPOpenListItem2 = 68;  // open by path or query

// Codes of the other requests a client sends the server (the server's request table,
// server/dispatch/requesttable.cpp, names the handler of each).
inline constexpr QVPEventCode kQVPMoveItem = 15;
inline constexpr QVPEventCode kQVPCopyItem = 16;
inline constexpr QVPEventCode kQVPLinkItem = 17;
inline constexpr QVPEventCode kQVPItemInfo = 19;
inline constexpr QVPEventCode kQVPItemExpiry = 20;
inline constexpr QVPEventCode kQVPUpload = 21;
inline constexpr QVPEventCode kQVPForward = 24;
inline constexpr QVPEventCode kQVPReply = 25;
inline constexpr QVPEventCode kQVPAttachUpload = 27;
inline constexpr QVPEventCode kQVPNameCheck = 30;       // resolve and keep
inline constexpr QVPEventCode kQVPChangePassword = 33;
inline constexpr QVPEventCode kQVPDirSearch = 41;
inline constexpr QVPEventCode kQVPServerSettings = 46;
inline constexpr QVPEventCode kQVPVersionRefused = 47;  // answered with 1001 only
inline constexpr QVPEventCode kQVPKeepAlive = 48;
inline constexpr QVPEventCode kQVPNothing = 49;         // taken and not answered
inline constexpr QVPEventCode kQVPOpenPerson = 52;      // an object of a person
inline constexpr QVPEventCode kQVPOpenPermissions = 55;
inline constexpr QVPEventCode kQVPOpenHistory = 57;
inline constexpr QVPEventCode kQVPChatControl = 58;
inline constexpr QVPEventCode kQVPNameLookup = 59;      // resolve only
inline constexpr QVPEventCode kQVPOpenUserInfo = 61;
inline constexpr QVPEventCode kQVPUserForm = 64;
inline constexpr QVPEventCode kQVPUserDelete = 65;

// Direction of a conversion: writing turns a host record into wire order, reading the
// reverse. Numbers convert the same way both ways; the direction picks the text hook and
// the order in which a selector word (a field id, an operation) is read and converted.
enum QVPSwapDirection : int32_t { kQVPWriting = 0, kQVPReading = 1 };

// ---- Size table ----

// The fixed request and event lengths of a code (0 = variable or not used); 0 for a code
// outside 0..68.
uint16_t QVPRequestSize(QVPEventCode code);
uint16_t QVPEventSize(QVPEventCode code);

// ---- Composing and decomposing ----
//
// `record` and `wire` are 532-byte blocks and may be the same block.

// Converts the record's request fields in place (the caller's record is left in wire
// order), copies it to `wire`, works out the wire length (packing the texts of an update
// with field id 1) and converts the extra fields of the copy. A length above 532 is logged
// as "QVP: PACKET TOO LARGE [code,length]" and *length becomes 0.
void ComposeRequest(QVPEventCode code, uint8_t* record, uint8_t* wire, int32_t* length);

// Converts a received object message (request layout) of `length` bytes into a host
// record. Bytes past `length` read as zero; a code-51 message of exactly 22 bytes is
// copied unconverted. Returns 0, or 1004 when a packed text ran past the bytes received:
// the record is still filled, each text cut at the end of the data.
KLErr DecomposeObjectMessage(QVPEventCode code, const uint8_t* wire, uint8_t* record, int32_t length);

// Converts the record's event fields in place, copies it to `wire` and takes `length`, or
// for a negative length works out the event length (packing the texts of object data);
// then converts the object-data header of the copy. `peer_revision` below 2400 writes the
// object-data length word in the older flag-and-length form. A length above 532 is logged
// and *length_out becomes 0.
void ComposeEvent(QVPEventCode code, uint8_t* record, uint8_t* wire, int32_t length, int32_t* length_out,
                  uint32_t peer_revision);

// Converts a received event of `length` bytes into a host record: the object-data header,
// the packed texts of object data, then the event fields. Bytes past `length` read as
// zero; every text is bounded by the bytes received and by the room of its field. Returns
// 0, or 1004 when a packed text ran past the bytes received (the record is still filled).
KLErr DecomposeEvent(QVPEventCode code, const uint8_t* wire, int32_t length, uint8_t* record,
                     uint32_t peer_revision);

// ---- The conversion tables (in place on a 532-byte record) ----

// The event conversion; its own inverse for numbers.
void SwapMessageFields(uint8_t* record, QVPEventCode code, QVPSwapDirection direction = kQVPWriting);
// The request conversion.
void SwapRequestFields(uint8_t* record, QVPEventCode code, QVPSwapDirection direction = kQVPWriting);
// The extra request fields: converted after SwapRequestFields when writing, before it
// when reading.
void SwapRequestExtras(uint8_t* record, QVPEventCode code, QVPSwapDirection direction);
// The object-data header (code 8 only): the sub-type at 2 and, for the chunked sub-types,
// the length word at 8 (low 15 bits length, top bit last chunk). Reading from a peer of
// revision 2440 or below turns the older form (flag byte, length byte) into the new one;
// writing always converts the word.
void FixObjectDataHeader(uint8_t* record, QVPEventCode code, QVPSwapDirection direction, uint32_t peer_revision);

// 8 for kind 8; any other kind logs "GetFixedSize error" and gives 0.
int32_t GetFixedSize(int32_t kind);

// True for the object-data sub-types whose length word at 8 gives the data length (6, 12,
// 13, 20, 32, 35, 36, 41, 42, 44, 47 and 1000 on).
bool IsChunkedObjectData(uint16_t sub_type);

inline constexpr uint32_t kQVPComposeRevision = 2500;   // what the composer passes for itself
inline constexpr uint32_t kQVPOldLengthRevision = 2440;  // peers up to this send the older form
inline constexpr uint32_t kQVPOldLengthWriteBelow = 2400;  // peers below this get the older form

// ---- Text hooks ----
//
// Called on every length-prefixed text after it is copied into a wire record (host to
// wire) or out of one (wire to host), to convert it to the other character set in place.
// Empty in every program: texts keep their bytes, and code-page conversion is the
// business of the objects and the session.
void HostToWirePStr(unsigned char* text);
void WireToHostPStr(unsigned char* text);

// ---- Host-order field access (records in memory) ----

uint16_t QVPGetHost16(const uint8_t* record, int32_t offset);
uint32_t QVPGetHost32(const uint8_t* record, int32_t offset);
void QVPPutHost16(uint8_t* record, int32_t offset, uint16_t value);
void QVPPutHost32(uint8_t* record, int32_t offset, uint32_t value);
