/*
 * Descriptors tie property ids to member fields, and the registered factories make a box or leaf
 * from its class id. A box keeps the children it adopts, writes them as a list after its own
 * properties, and disposes of them when it is destroyed.
 */
#include "client/objects/tests/test_classes.h"

CTestBox::~CTestBox() {
  for (CPropertyRoot* c : children) CPropertyRoot::Dispose(c);
  KLDispose(&text);
}

const PropertyEntry* CTestBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CTestBox", kTestBoxClassId,
      {{"ID", kPropTypeShort, &id, 1}, {"Bounds", kPropTypeRect, &bounds, 2}, {"Attrs", kPropTypeLong, &attrs, 3},
       {"Small", kPropTypeByte, &small, 5}, {"Text", kPropTypeText, &text, 8}});
  return d.data();
}

int32_t CTestBox::IsKindOf(int32_t classId) { return classId == kTestBoxClassId ? 1 : CPropertyRoot::IsKindOf(classId); }

KLErr CTestBox::AdoptChild(CPropertyRoot** child) {
  // The box owns the child from here on; the caller's pointer is not cleared, so the caller must
  // not dispose of it.
  children.push_back(*child);
  return kNoErr;
}

KLErr CTestBox::Attach(CPropertyRoot* parent, int32_t source) {
  ++attachCount;
  // Source 1 raises both counters; other sources raise attachCount alone.
  if (source == 1) ++listAttachCount;
  return CPropertyRoot::Attach(parent, source);
}

KLErr CTestBox::WriteToStream(CPropStream* stream) {
  KL_TRY(CPropertyRoot::WriteToStream(stream));
  // A childless box writes no list at all, rather than an empty one.
  if (children.empty()) return kNoErr;
  KL_TRY(stream->BeginList());
  for (CPropertyRoot* c : children) KL_TRY(c->WriteToStream(stream));
  return stream->EndList();
}

const PropertyEntry* CTestLeaf::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      MakeDescriptor("CTestLeaf", kTestLeafClassId, {{"Value", kPropTypeLong, &value, 1}});
  return d.data();
}

int32_t CTestLeaf::IsKindOf(int32_t classId) { return classId == kTestLeafClassId ? 1 : CPropertyRoot::IsKindOf(classId); }

void RegisterTestClasses() {
  RegisterObjectClasses();
  (void)RegClassProc(kTestBoxClassId, []() -> CPropertyRoot* { return new CTestBox; });
  (void)RegClassProc(kTestLeafClassId, []() -> CPropertyRoot* { return new CTestLeaf; });
}
