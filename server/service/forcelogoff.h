// Forced log-offs (from the console, a control request or administration) and the test for
// enough free memory before a large operation.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;
struct SessionRec;

// Queues a log-off (event 7, payload word 1: administrators too) on one session and wakes its
// task. 0, or 1002 when no event can be had.
KLErr PostLogoffEvent(SessionRec* session);

// Forces log-offs for `session`'s request:
//   reference 0: every session (administrators stay), 0;
//   reference 1 or more: the client's open object of that number (1005 none): a SysInfo
//   object logs off the session in slot `index` (out of range: nothing, 0); other types 1017;
//   reference below 0: every logged-in session of the user named `name` (length-prefixed,
//   without regard to case): 0, or 1051 when nobody was logged in under it.
KLErr DoForceLogoff(Session* session, int16_t reference, uint16_t index, const unsigned char* name);

// 1 when at least 30000 bytes are free (*error 0), else 0 (*error 1002).
int32_t EnoughMemory(int32_t* error);
