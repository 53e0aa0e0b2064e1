// The settings form of a container's permission list (an ACL block): the container's own
// access settings as form fields while the list is edited, and back into the container's
// header when the list is closed.
//
// The form's fields and where they live in the container header: 1006 the conference
// privilege word (byte 560), 1007 access bits 0-2 and 2009 access bits 3-5 (the access flag
// word, byte 562), 1012 the item limit (byte 564), 2008 the second privilege word (byte 538);
// 26 and 1017 tell the form whether the container has a directory entry (0 and 128) or not
// (256 and 384) and are not read back.
#pragma once

#include "runtime/klerr.h"

struct OCB;

// Makes the form data of a permission list when it has none yet (tagged as forms data).
// 0; the SM's codes; 1014 for a block that is no permission list.
KLErr BuildPermissionsForm(OCB* acl);
// Reads the form of a permission list back into its container's header (marked changed);
// when the container has a directory entry whose group list differs from the container's,
// the entry takes the container's list and is indexed again. Nothing without form data.
// 0; 1014 for a block that is no permission list; the directory's codes.
KLErr ReadPermissionsForm(OCB* acl);
