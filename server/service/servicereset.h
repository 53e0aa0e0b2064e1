// The one reset of this library's namespace-scope state: chats and invitations, used login
// challenges, the name links' hooks, the object service's sender, the retrieval's idle step and
// form filter, the hooks the layers above install (login accounts, database documents,
// calendar and configuration form fields, session history, directory changes) and the Info
// form's closing action back to where a fresh process starts. Each part it calls (Reset...)
// sits beside the state it resets; tests call this entry between cases, start-up and shutdown
// where the whole library starts afresh. Call it on the main thread with no task running.
#pragma once

void ResetServiceState();
