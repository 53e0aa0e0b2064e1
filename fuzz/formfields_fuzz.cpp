// Feeds a form document field records, both ways. After the open header (formdoc_fuzz.h),
// each record is a field id, a signed sub-index and a length (16 bits each, big-endian),
// then that many bytes of value as the server sends it: the kind word and the data
// (big-endian). Each goes through the document's field decoding into the form's boxes: text,
// numbers, check boxes, pictures, blobs, rows added by sub-index or by a row count,
// attributes, focus, commands, the document's own fields (8000 on). Then the first boxes from
// 1000 on send their values back as field records and the form sends itself as field 8008.
// Nothing may read or write outside a value, and no list may hold rows past the index it can
// address.
// Seeds: fuzz_formdoc_seeds <folder> (formfields/).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/forms/fixedlist.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "fuzz/formdoc_fuzz.h"

using formdocfuzz::Check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  formdocfuzz::PlainSchedule(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < formdocfuzz::kOpenHeaderSize || size > 1 << 16) return 0;
  CFormDoc* doc = formdocfuzz::OpenDocument(data);
  if (doc != nullptr) {
    size_t at = formdocfuzz::kOpenHeaderSize;
    while (at + 6 <= size) {
      const int32_t field = data[at] << 8 | data[at + 1];
      const auto index = static_cast<int16_t>(data[at + 2] << 8 | data[at + 3]);
      const size_t n = std::min(static_cast<size_t>(data[at + 4] << 8 | data[at + 5]), size - at - 6);
      at += 6;
      // An exact copy: the decoding turns numbers to host order in place.
      std::vector<uint8_t> value(data + at, data + at + n);
      at += n;
      (void)doc->DecodeField(value.empty() ? nullptr : value.data(), field, index, static_cast<int32_t>(n), 1, 0);
      if (doc->pane == nullptr) break;
    }
    if (doc->pane != nullptr && doc->pane->root != nullptr) {
      std::vector<CBox*> boxes;
      CollectKeyOrder(doc->pane->root, &boxes);
      for (CBox* box : boxes) {
        if (box->IsKindOf(kClassIdFixedList)) Check(static_cast<CGroup*>(box)->CountChildren() <= kListMaxIndex + 1);
      }
      // The first boxes send their values back (finding a row's index is a walk of its
      // list: thousands of rows would each walk thousands).
      for (size_t i = 0; i < boxes.size() && i < 256; ++i) {
        int32_t id = 0, subIndex = 0;
        FormBoxIdAndSubIndex(boxes[i], &id, &subIndex);
        Check(subIndex >= 0 && subIndex <= kListMaxIndex);
        if (id >= 1000) (void)doc->SendBoxDataToServer(boxes[i], id, subIndex);
      }
      (void)doc->SendFormStream();
    }
    delete doc;
  }
  formdocfuzz::ClearAfterInput();
  return 0;
}
