// The search filter a client attaches to a container listing (tagged fields with texts made
// zero-terminated in place) applied to a few item records, and the settings text of an open
// query read from a request of any length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/itemscan.h"
#include "server/service/objquery.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OCB container;
  if (SetSearchFilter(&container, data, static_cast<uint32_t>(size)) == 0) {
    ItemRec item;
    for (int i = 0; i < 3; ++i) {
      item.SetU32(ItemRec::kModified, static_cast<uint32_t>(i) * 86400u);
      item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(i * 0x11));
      const unsigned char name[] = "\x09" "Item name";
      item.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
      (void)SearchFilter(nullptr, &container, item);
    }
    // A message the user sent, without a file of its own: the text fields test the item's
    // own texts and never open a document.
    item.SetU16(ItemRec::kType, kObjMessage);
    item.SetU16(ItemRec::kFlags, kItemOutgoing);
    item.SetU16(ItemRec::kFlags2, 0x0020);
    (void)SearchFilter(nullptr, &container, item);
  }
  if (container.extra != nullptr) ReleaseQVPtr(container.extra);
  container.extra = nullptr;

  uint8_t request[kQVPRecordSize] = {};
  std::memcpy(request, data, size < sizeof request ? size : sizeof request);
  (void)QuerySizeLimitK(request, static_cast<int32_t>(size));
  return 0;
}
