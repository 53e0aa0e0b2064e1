// New documents a session made and has not saved yet: a message window the user closes with
// "Don't Save" takes its item with it instead of leaving an empty "New Message" in the folder.
// A document's changes reach the server as the user works, but a close that discards them
// drops them all; only a close that keeps them (Save) or a send makes the new item the user's.
#pragma once

#include <cstdint>

struct OCB;
struct ObjSpec;
struct Session;

// After a create: the new item (its object's location) is one of the session's drafts.
void RememberCreatedItem(Session* session, const ObjSpec& location);
// A send keeps every draft of the session (the one sent among them).
void KeepAllDrafts(Session* session);
// A close of `block`: with `discard`, when the block is a draft of the session, its container
// and the item's index there (the item goes once the block is closed) and true. Without
// `discard` the draft is kept for good. False when the block is no draft to delete.
bool TakeDiscardedDraft(Session* session, const OCB* block, bool discard, OCB** container, int32_t* index);
// Deletes the discarded draft's item from its container and tells the listings (the
// session's own among them); a failure is logged and leaves the item as it was.
void DeleteDiscardedDraft(Session* session, OCB* container, int32_t index);
