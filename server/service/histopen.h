// The history of an item (request 57): the item's document opened as a history object
// whose records stream as data type 21: a made-up creation record, a made-up send record,
// then the records kept in the document's part 21.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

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
