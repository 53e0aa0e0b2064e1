// The apply-to-all model job as a session runs it: started when the administrator closes a
// group's model desktop, shown on the client as the progress form (121), and stepped one
// directory entry at a time whenever the session has nothing else to send.
#pragma once

#include "runtime/klerr.h"

struct OCB;
struct Session;

// Starts the job for the model desktop `desktop` a session is closing, when it is a group's
// model and the session could change it (item rights). A job already running for the session
// keeps running; the new one waits for nothing and replaces nothing (one job a session).
void ModelDesktopClosed(OCB* desktop);
// One step of the session's job, when it has one: true while the job runs (the session is
// not idle).
bool StepSessionModelJob(Session* session);
// Whether the session has a job running.
bool SessionHasModelJob(const Session* session);
// Installs both: the close of a container and the retrieval's idle step.
void InstallModelJobHooks();
// Ends every job without finishing it (server stop and tests).
void ResetModelJobs();
