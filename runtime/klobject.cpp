/*
 * Tracks how many library objects are alive: both constructors raise one shared counter and the
 * virtual destructor lowers it.
 */
#include "runtime/klobject.h"

namespace {
int32_t gLiveObjects = 0;
}

CKLObject::CKLObject() { ++gLiveObjects; }

CKLObject::CKLObject(const CKLObject&) { ++gLiveObjects; }

CKLObject::~CKLObject() { --gLiveObjects; }

void CKLObject::Delete() { delete this; }

void CKLObject::Delete(CKLObject* object) {
  if (object) object->Delete();
}

int32_t CKLObject::LiveCount() { return gLiveObjects; }
