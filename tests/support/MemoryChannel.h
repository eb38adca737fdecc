#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CS_Channel.h"
#include "MemoryPipe.h"
#include "TimedMutex.h"

namespace zvtest {

// A channel over two in-memory pipes, one half of a MemoryChannelPair. Its
// sides are timed recursive locks. A caller that waits for a reply reads and
// dispatches for itself until the reply comes (like a half-duplex connection);
// when the other side has no serving thread, the waiting caller first lets the
// other side dispatch what it has received, so a whole exchange can run on the
// test's own thread.
class MemoryChannel : public CS_Channel {
public:
    // How long a read waits for bytes of a message that has not fully arrived.
    static constexpr uint32_t kDefaultReadTimeoutMs = 5000;

    MemoryChannel(std::shared_ptr<MemoryPipe> input, std::shared_ptr<MemoryPipe> output);
    ~MemoryChannel() override;

    bool bind(const CS_RCPtr<CS_ComponentNode*>& root);
    // The other half, pumped while this side waits with nothing to read (not owned).
    void setPeer(MemoryChannel* peer) { m_peer.store(peer); }

    // Reads and dispatches every request that has arrived; answers how many were
    // dispatched. A failing request is counted and reported, and reading goes on.
    int processAvailable();
    // A thread that dispatches requests as they arrive, until stopServing.
    void startServing();
    void stopServing();
    bool isServing() const { return m_serving.load(); }

    int failureCount() const { return m_failures.load(); }
    // The thread's last error after the most recent failure.
    int lastFailureId() const { return m_lastFailureId.load(); }
    void setReadTimeout(uint32_t ms);

    MemoryPipe& input() { return *m_in; }
    MemoryPipe& output() { return *m_out; }

    // --- CS_Channel ----------------------------------------------------------
    void flush() override;
    bool startWriting(uint32_t timeoutMs) override;
    bool endWriting() override;
    bool startReading(uint32_t timeoutMs) override;
    bool endReading() override;
    bool waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) override;
    void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) override;
    void postReply(CS_InRequest& reply) override;
    void flushOutputBuffer() override;
    void writeLargeByteArray(const uint8_t* bytes, int32_t length) override;

private:
    // Bytes buffered or waiting in the pipe; the caller holds the read side.
    bool hasInput();
    // Waits until input is there, pumping the peer; false when the deadline passed.
    bool waitForInput(uint32_t timeoutMs);
    void serve();

    std::shared_ptr<MemoryPipe> m_in;
    std::shared_ptr<MemoryPipe> m_out;
    MemoryPipeInputStream m_stream;
    TimedMutex m_readSide;
    TimedMutex m_writeSide;
    std::mutex m_pendingMutex;
    CS_InRequest* m_pendingReply = nullptr;
    std::atomic<MemoryChannel*> m_peer{nullptr};
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stop{false};
    std::thread m_server;
    std::atomic<int> m_failures{0};
    std::atomic<int> m_lastFailureId{0};
};

}  // namespace zvtest
