#pragma once

#include <cstdint>
#include <vector>

// The converted local data the host reads piece by piece (one per process).
namespace ClipboardTransferBuffer {

// Replaces the buffer; a buffer the host has not finished is logged (22009).
void setTransferBuffer(std::vector<uint8_t> data);
bool hasBuffer();
// Copies up to length bytes from offset; answers how many (0 without a buffer).
int32_t copyPiece(int32_t offset, int32_t length, uint8_t* out);
int32_t bufferLength();
void freeBuffer();

}  // namespace ClipboardTransferBuffer

// Records a clipboard situation in the process-wide monitor.
void logClipboardEvent(int messageId, uint32_t flags);
