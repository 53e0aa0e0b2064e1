// The buttons of the gateway forms on the administrator's desktop: the Internet settings
// (form 80) open the Internet gateway's document, a gateway's form (126) opens the gateway's
// mailbox or makes it connect now.
#pragma once

// Hands the buttons to the object service's form actions.
void ProvideGatewayButtons();
