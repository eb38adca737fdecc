#pragma once

#include <atomic>
#include <cstdint>

// Message-box answers and flags, with their Windows values.
enum : int32_t { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };
enum : uint32_t { kBoxYesNo = 0x4, kBoxError = 16, kBoxQuestion = 36 };

// Shows a modal warning box with the UTF-8 title and message (an absent or
// empty one becomes "Warning") and answers 1 (OK box), or 6 / 7 (flags with
// 0x4). Any thread: a worker waits for the main thread, the main thread shows
// the box itself. A box that cannot be shown answers 1 or 7 and the reason
// goes to the client log; one closed without a button counts as YES.
int32_t showMessageBoxOnMainThread(const char* title, const char* message, uint32_t flags);

// Any thread, without waiting: opens (show non-zero) or closes the reconnect
// box. The text (UTF-8, may be absent) is copied; Cancel in the box stores
// limit into *counter.
bool postMainThreadRequest(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit);

// Any thread: asks the main loop to end (SDL's quit event).
bool postQuitRequest();
