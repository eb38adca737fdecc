#pragma once

class IGenericClipboard;

// The process-wide clipboard the platform back end talks to, read and replaced under a lock.
IGenericClipboard* getActiveClipboard();
void setActiveClipboard(IGenericClipboard* clipboard);
// Clears it only when it is the given one.
void clearActiveClipboardIf(IGenericClipboard* clipboard);
