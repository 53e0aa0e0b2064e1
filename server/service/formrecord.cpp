#include "server/service/formrecord.h"

#include <cstdint>

#include "server/service/formobject.h"

KLErr ReadFormRecord(OCB* doc, const FieldMapEntry* map, uint8_t* record, size_t size) {
  return LoadRecordFromForm(nullptr, -1, doc, record, size, map, UINT32_MAX);
}
