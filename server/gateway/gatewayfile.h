// Gateway documents (form 126) into the gateway table: at the setup reload for every
// document of the administrator's "Gateways" folder, and at once when the administrator
// saves one.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klerr.h"

struct OCB;
class ItemRec;

inline constexpr int16_t kGatewayFormId = 126;

// Reads the gateway document of `item` and installs it under the item's name; nothing with
// `skip`. 0 or the code ("Processing gateway file" logged with it).
KLErr ProcessGatewayFile(const ItemRec& item, bool isNew, bool skip);
// The name a save of the document `item` names installs it under when the save comes
// without its item (a renamed document's display name is saved that way, before its item
// takes the new name).
void NameGatewayDocument(const ItemRec& item, const unsigned char* name);
// The setup reload's loader of the "Gateways" folder (deleted items are passed by).
void ProcessGatewayItem(OCB* folder, int32_t index, const ItemRec& item, bool deleted);
// A document's tagged form fields: 0 or the read's code.
KLErr ReadGatewayForm(OCB* document, std::vector<uint8_t>* out);
// The tagged form fields and the form id of the document an item names (opened for reading
// and closed again): 0, ObjOpen's or the read's code.
KLErr ReadItemForm(const ItemRec& item, std::vector<uint8_t>* form, int16_t* formId);

// A field written into a gateway document: field 1101 (the link kind) answers the client
// with field 1024, the kind of address the form then asks for (0 network, 1 phone number, 3
// CTB address). 0.
KLErr GatewayFormField(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
// The address kind field 1101's value asks for (-1: none is sent).
int32_t GatewayAddressKind(int32_t linkKind);

// The filter of a gateway document's form data as it is sent: field 1103's text is zeroed
// for a session that is not the administrator's.
struct Session;
void BlankGatewayPassword(Session* session, OCB* block, uint32_t offset, uint8_t* data, uint32_t length);

// Makes the gateway form's field writes go through GatewayFormField and a saved gateway
// document install itself, in front of the closing actions installed before.
void InstallGatewayDocumentHooks();
void ResetGatewayDocumentHooks();
