#include "client/forms/boxindex.h"

#include "client/forms/group.h"

namespace {

// Look-ups that walk the tree after a change before the index is built again: a form that
// changes between every look-up never pays for building it.
constexpr int32_t kWalksBeforeBuilding = 4;
// An id shared, or answered by a duplication list's rows: the walk answers.
constexpr int32_t kWalkCount = 2;

bool IsRowList(CBox* box) { return box->IsKindOf(kClassIdDuplicationList) != 0; }

}  // namespace

bool CBoxIndex::Holds(CGroup* root) const { return built_ && root_ == root && builtAt_ == gBoxTreeChanges; }

void CBoxIndex::Add(CBox* box, bool insideRows) {
  auto [at, fresh] = entries_.try_emplace(box->ID, Entry{box, insideRows ? kWalkCount : 1});
  if (!fresh) at->second.count += insideRows ? kWalkCount : 1;
  if (!box->IsGroup()) return;
  auto* group = static_cast<CGroup*>(box);
  const bool rows = insideRows || IsRowList(box);
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    if (CBox* child = group->ChildAt(i)) Add(child, rows);
  }
}

CBoxIndex::Found CBoxIndex::Lookup(CGroup* root, int32_t id, CBox** box) {
  *box = nullptr;
  if (!Holds(root)) {
    if (++walksSinceChange_ <= kWalksBeforeBuilding) return Found::kWalk;
    walksSinceChange_ = 0;
    entries_.clear();
    root_ = root;
    builtAt_ = gBoxTreeChanges;
    built_ = true;
    Add(root, false);
  }
  const auto at = entries_.find(id);
  if (at == entries_.end()) return Found::kNone;
  if (at->second.count != 1) return Found::kWalk;
  *box = at->second.box;
  return Found::kOne;
}

CBox* CBoxIndex::GetBoxPtr(CGroup* root, int32_t id, int32_t subIndex) {
  CBox* box = nullptr;
  switch (Lookup(root, id, &box)) {
    case Found::kNone:
      return nullptr;
    case Found::kWalk:
      return root->GetBoxPtr(id, subIndex, 1);
    case Found::kOne:
      break;
  }
  // The walk stops at the first box with the id: a group answers for its sub-index, any
  // other box only for sub-index 0.
  if (box->IsGroup()) return static_cast<CGroup*>(box)->GetBoxPtr(id, subIndex, 1);
  return subIndex == 0 ? box : nullptr;
}

CGroup* CBoxIndex::GetBoxByID(CGroup* root, int32_t id) {
  CBox* box = nullptr;
  switch (Lookup(root, id, &box)) {
    case Found::kNone:
      return nullptr;
    case Found::kWalk:
      return root->GetBoxByID(id, 1);
    case Found::kOne:
      break;
  }
  // The walk looks below the root, at groups only.
  return box != root && box->IsGroup() ? static_cast<CGroup*>(box) : nullptr;
}

void CBoxIndex::Entered(CGroup* root, CBox* box) {
  if (!Holds(root)) return;
  bool insideRows = false;
  for (CBox* up = box->parentBox; up != nullptr && !insideRows; up = up->parentBox) insideRows = IsRowList(up);
  Add(box, insideRows);
}
