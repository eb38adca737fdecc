/*
 * Holds one process-wide byte buffer, with g_mutex guarding every access. setTransferBuffer fills
 * it, copyPiece reads from any offset without consuming data, and the bytes stay until they are
 * replaced or freeBuffer drops them.
 */
#include "clipboard/ClipboardTransferBuffer.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "CS_ProgramMonitor.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<std::vector<uint8_t>> g_buffer;

}  // namespace

void logClipboardEvent(int messageId, uint32_t flags) {
    try {
        CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
        if (monitor) monitor->respondToSituation(flags, 0x80000010u, messageId);
    } catch (...) {
    }
}

namespace ClipboardTransferBuffer {

void setTransferBuffer(std::vector<uint8_t> data) {
    bool replaced = false;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        replaced = g_buffer != nullptr;
        g_buffer.reset(new std::vector<uint8_t>(std::move(data)));
    }
    // Logged after the guard's scope ends, so the monitor is not called with g_mutex held.
    if (replaced) logClipboardEvent(22009, 0x4000000A);
}

bool hasBuffer() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_buffer != nullptr;
}

int32_t bufferLength() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_buffer ? static_cast<int32_t>(g_buffer->size()) : 0;
}

int32_t copyPiece(int32_t offset, int32_t length, uint8_t* out) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_buffer || offset < 0 || length <= 0 || out == nullptr) return 0;
    const size_t size = g_buffer->size();
    if (static_cast<size_t>(offset) >= size) return 0;
    // The last piece may be short: 10 bytes held, offset 8 and length 4 copy 2.
    const size_t n = std::min(size - static_cast<size_t>(offset), static_cast<size_t>(length));
    std::memcpy(out, g_buffer->data() + offset, n);
    return static_cast<int32_t>(n);
}

void freeBuffer() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_buffer.reset();
}

}  // namespace ClipboardTransferBuffer
