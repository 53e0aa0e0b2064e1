// A form's boxes by id, so that finding a field of a large form (a field record from the
// server, a row added to a list) does not walk the whole box tree.
//
// The index answers exactly what the walk from the root answers (CGroup::GetBoxPtr and
// GetBoxByID): it keeps, for each id, the one box that has it, and leaves to the walk every
// id that several boxes share and every box inside a duplication list (whose rows answer by
// sub-index). It is built by one walk when it is asked often enough, grows as boxes enter the
// tree (CGroup::InsertChild), and is dropped whole at any change that could make it wrong:
// a box destroyed or taken out of a tree, or a box's id set (gBoxTreeChanges).
#pragma once

#include <cstdint>
#include <unordered_map>

class CBox;
class CGroup;

class CBoxIndex {
 public:
  // What CGroup::GetBoxPtr(id, subIndex, 1) answers on `root`.
  CBox* GetBoxPtr(CGroup* root, int32_t id, int32_t subIndex);
  // What root->GetBoxByID(id, 1) answers.
  CGroup* GetBoxByID(CGroup* root, int32_t id);
  // A box with its subtree entered the tree of `root`.
  void Entered(CGroup* root, CBox* box);

 private:
  enum class Found { kNone, kOne, kWalk };
  // The one box with the id (kOne), none (kNone), or kWalk when the walk must answer.
  Found Lookup(CGroup* root, int32_t id, CBox** box);
  bool Holds(CGroup* root) const;
  void Add(CBox* box, bool insideRows);

  struct Entry {
    CBox* box;      // not owned; valid while the index holds
    int32_t count;  // boxes with the id; above 1 the walk answers
  };
  std::unordered_map<int32_t, Entry> entries_;
  CGroup* root_ = nullptr;     // the tree indexed; compared only
  uint32_t builtAt_ = 0;       // gBoxTreeChanges when built
  bool built_ = false;
  int32_t walksSinceChange_ = 0;  // look-ups answered by the walk while the index was stale
};
