// The descriptor and kind chain every class of the styled-text family declares the same
// way: the class entry only (the fields travel in parcels, not as properties).
#pragma once

#include <vector>

#define VELL_TEXT_CLASS(Cls, Base, id)                                                    \
  const PropertyEntry* Cls::GetDescriptor() {                                             \
    static const std::vector<PropertyEntry> descriptor = MakeDescriptor(#Cls, id, {});    \
    return descriptor.data();                                                             \
  }                                                                                       \
  int32_t Cls::IsKindOf(int32_t classId) { return classId == (id) || Base::IsKindOf(classId) ? 1 : 0; }
