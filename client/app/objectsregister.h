// Registers what deskclient's start-up installs for the server objects that are no documents:
// file transfers, chats, permission forms, resource retrieval and the client-extension host
// (kept apart so the start-up needs none of their headers).
#pragma once

// The transfer the object factory makes for type 6 and for downloads the server sends unasked,
// and the hooks through which list windows and form documents start downloads and uploads.
void RegisterFileTransfers();
// The names and attachments form documents drag out, as item records.
void InstallFormItemDrag();

// The client-extension host: its components (the built-in viewers and the libraries of
// "Plugins"), blob fields' viewers, the chat list and the host's idle calls; and its end.
void RegisterExtensionHost();
void UnregisterExtensionHost();

// The chat windows of object type 14 and the opener of an extension's chat for an invitation.
void RegisterChats();
