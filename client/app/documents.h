// Registers the window makers of form and message documents with the object factory; the
// program calls it once at start (kept apart so its start-up needs no document headers).
#pragma once

// Form documents (forms with a built-in template) and chat invitations.
void RegisterFormDocuments();
// Message documents, and form documents with them.
void RegisterMessageDocuments();
// Registers the server list windows (system monitor, history of an item) and opens the
// directory window for the session's name queries (Directory, Who's Online).
void RegisterListObjWindows();
