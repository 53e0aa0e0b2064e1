// Database documents: a document of a form from 7900 to 9999 is handed to the extension that
// serves it, whose answer comes back as a new object (type Hit) streamed to the client.
//
// Field values travel between server and extension in the processor's order (a u16 wire
// type, then a 16- or 32-bit number, or a length byte and the text); the forms data and the
// client hold them big-endian, and the server converts both ways.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct DBExtensionRecord;
struct OCB;
struct ObjectId;
struct Session;

inline constexpr uint32_t kDbFieldBufferSize = 532;
inline constexpr int kDbDefaultBurst = 8;

// The extension of a database document: form 8000 the built-in search (entry 0, *isSearch);
// 7900, 8900 and 8901 entry 1 (the monitor); any other form the extension its name part (part
// 4) names. 0 and *out; 1069 when none serves it.
KLErr FindExtensionForObject(OCB* document, DBExtensionRecord** out, bool* isSearch);

// The open of a database document (the object service's hook): 0 for another document; 1068
// when the answer object answered; 1069 without an extension; 1030 without the search
// privilege, or for the administrators' forms (7900, 8900, 8901) without administrator
// rights; the extension's rc. An extension of the older interface (no flag 2), the built-in
// search among them, gets a memory-form copy (0 and *copy): the client fills it in and sends it.
KLErr DbObjectOpen(Session* session, OCB* document, OCB** copy);
// The copy of a document that the session has open, or null.
OCB* DbOpenCopyOf(Session* session, const ObjectId& id);
// A database document, or such a copy, sent by the client (the send request's hook): as
// SendObjectToExtension; 1014 for a document of another form.
KLErr SendDbDocument(Session* session, OCB* document);
// The document's fields to its extension and the answer object opened. The codes above.
KLErr SendObjectToExtension(Session* session, OCB* document);

// One retrieval pass of an answer object (the object service's hook): at most BurstDB parts
// ([ZUDarid] BurstDB, 8 unless set) moved. 0 or the code that ends the stream.
KLErr RetrieveStep(Session* session, OCB* answer, bool* finished, bool* waiting);

// A part from the client (an update or insert on an answer object) or a gateway to the
// answer's extension: ids 20, 8015 and 8017 as they are; 24 with no data; other ids below 1000
// refused (1017); from 1000 a last piece turned to the extension's order. No data sends a
// 16-bit -1. The extension's rc; 1014 for an object that is no answer.
KLErr SendPartToTransaction(OCB* answer, uint16_t partId, const uint8_t* data, size_t length, uint32_t index,
                            bool last);

// A name the client puts into an answer object (a name insert): sent to its extension as part
// 8007, a 263-byte name answer, last, for `index`. The name is the 58-byte name record; a
// remote name comes with its text (site, comma, name), which the answer carries. Replacing
// or deleting a name is not offered to extensions: a console line and 0. The extension's
// rc; 1014 for an object that is no answer.
KLErr SendNameToTransaction(OCB* answer, uint32_t index, const uint8_t* nameRecord, bool replace,
                            const unsigned char* remoteText);

// Result item n of an answer, as the extension describes it: the path text of its folder
// (selector 16) appended to the length-prefixed `text` of `room` bytes (at most 200
// characters added), and its extra form data (selector 1000) written into `buffer`, the bytes
// written added to *total. 0; 1005 for an item without a key; the extension's rc.
KLErr TransactionItemPath(OCB* answer, int32_t n, unsigned char* text, size_t room);
KLErr TransactionItemExtra(OCB* answer, int32_t n, uint8_t* buffer, uint32_t room, uint32_t* total);

// Ends the answer object's transaction (its close).
void CloseTransaction(OCB* answer);

// Installs the hooks through which the object service and the store reach the above.
void InstallDbDocumentHooks();
void RemoveDbDocumentHooks();

// Value conversions between forms data (big-endian) and extensions (processor order): the
// wire type word and 16- and 32-bit numbers are turned; texts and other data stay.
std::vector<uint8_t> ValueToHost(const uint8_t* value, size_t length);
std::vector<uint8_t> ValueToWire(const uint8_t* value, size_t length);
