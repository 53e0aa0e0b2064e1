// The history of an item (request 57): the item's document opened as a history object
// whose records stream as data type 21: a made-up creation record, a made-up send record,
// then the records kept in the document's part 21.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct NameID;
struct OCB;
struct Session;

// Request 57: +0 the container's client object number, +2 the item's index, +4 the
// client's reference. Answered with reply 7 (type 13) and the history streamed, or with
// reply 57 and the error: 1005 no such container or item, 1014 an item that keeps no
// history, 1030 without the right to view it, or the store's error.
KLErr DoOpenHistory(Session* session, const uint8_t* request, int32_t requestLength);

// One record of a history object (index = position, which advances; a record not sent,
// private or a send record of an unsent document, still moves it). *done at the end.
KLErr SendHistoryEntry(Session* session, OCB* history, bool* done);

// The person named by row `index` of a history object: rows 0 and 1 (made, sent) the
// document's author, later rows the user of kept record index - 2. 1020 past the last; 1043
// for a private record (done by a blind-copy name) the session's user may not see.
KLErr HistoryPerson(const Session* session, OCB* history, int32_t index, NameID* out);
