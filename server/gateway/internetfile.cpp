/*
 * Links the setup reload and the recipient name check to the Internet settings: a form item is
 * read and passed to LoadInternetSettings, and a recipient text is tried with
 * RouteInternetAddress.
 */
#include "server/gateway/internet.h"

#include <vector>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayfile.h"
#include "server/log/srvlog.h"
#include "server/mail/routes.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"

KLErr ProcessInternetFile(const ItemRec& item) {
  std::vector<uint8_t> form;
  int16_t formId = 0;
  int32_t e = ReadItemForm(item, &form, &formId).code();
  // A form that could not be read is not loaded, so the settings in force stay as they are.
  if (e == 0) e = LoadInternetSettings(formId, form.data(), form.size()).code();
  if (e != 0) LogError("Loading Internet settings", e);
  return e;
}

void ProcessInternetItem(OCB*, int32_t, const ItemRec& item, bool deleted) {
  // For a form document the thread id field carries the form id. Deleting a form changes nothing:
  // its last settings remain in force.
  if (deleted || item.type() != kObjFormDoc || !IsInternetFormID(static_cast<int32_t>(item.U32(ItemRec::kThreadUid))))
    return;
  (void)ProcessInternetFile(item);
}

bool InternetAddressName(const unsigned char* text, CR* gateway) {
  unsigned char name[256];
  unsigned char address[256];
  // Routing overwrites the name it is given, so it works on a copy and the caller's text stays
  // whole.
  KLPStrNCopy(name, text, 255);
  bool routed = false;
  if (!RouteInternetAddress(&routed, address, name)) return false;
  // By now `name` holds the gateway's name, not the text typed, so this finds the gateway's
  // record; without one the answer is false.
  return RemoteNameToCR(name, gateway) == kNTGateway;
}
