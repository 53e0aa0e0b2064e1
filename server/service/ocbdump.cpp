/*
 * Prints a session's object list in one forward pass, recomputing each block's reference count
 * from the two lists handed in and comparing it with the stored one. It only reads the blocks, so
 * a mismatch is reported and left as it is. The tail met on the forward pass starts the walk back
 * over the prev links.
 */
#include "server/service/ocbdump.h"

#include "runtime/klconsole.h"
#include "server/log/srvlog.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/openobj.h"

namespace {

// Indexed by object type number, so order matters: type 5 prints "Text", and types past the end
// print "?".
const char* const kTypeWords[] = {"DeskTop", "Conf",   "Folder",  "ConfItem", "Message", "Text",    "File",   "DirList",
                                  "P",       "UL",     "EF",      "ACL",      "Form",    "History", "Chat",   "Invite",
                                  "SysInfo", "FormDoc", "BL",     "Search",   "MemForm", "User",    "Document", "WorkForm"};

// Both tests run for each entry: a block listed once and parent of two listed blocks counts 3.
int CountReferences(const OCB* b, const OCB* list) {
  int n = 0;
  for (const OCB* o = list; o != nullptr; o = o->next) {
    if (o == b) ++n;
    if (o->parent == b) ++n;
  }
  return n;
}

}  // namespace

void DumpOCBList(const OCB* first, const OCB* openList, const OCB* queue) {
  const OCB* last = nullptr;
  for (const OCB* b = first; b != nullptr; b = b->next) {
    last = b;
    char letters[40] = {};
    PrivLetters(b->rights, letters);
    const char* word = b->type < sizeof kTypeWords / sizeof kTypeWords[0] ? kTypeWords[b->type] : "?";
    KLConsolePrintf(" %-3d %-8s %-22s %-15s %d ", static_cast<int>(b->ref), word, LogSafePStr(b->name).c_str(), letters,
                    static_cast<int>(b->refCount));
    if (b->ofr != nullptr) {
      KLConsolePrintf("%u,%lu,%s\n", static_cast<unsigned>(static_cast<uint16_t>(b->ofr->id.volume)),
                      static_cast<uint32_t>(b->ofr->id.dirId), LogSafePStr(b->ofr->id.name).c_str());
    } else {
      KLConsolePrintf("\n");
    }
    const int counted = CountReferences(b, openList) + CountReferences(b, queue);
    if (counted != b->refCount)
      KLConsolePrintf(" OCB has refCount=%d, should be %d\n", static_cast<int>(b->refCount), counted);
  }
  // With an empty list, last is still null and no numbers follow.
  KLConsolePrintf(" Reverse list: ");
  for (const OCB* b = last; b != nullptr; b = b->prev) KLConsolePrintf("%u ", static_cast<unsigned>(b->ref));
  KLConsolePrintf("\n");
}
