#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_RCPtr.h"
#include "FrameworkTestScope.h"
#include "TestConnection.h"
#include "TestRingPipe.h"

namespace zvtest {

// The thread's last error after a CS_Exception, or 0 when nothing was thrown.
template <class F>
int failureOf(F body) {
    FrameworkTestScope::clearLastError();
    try {
        body();
    } catch (const CS_Exception&) {
        return FrameworkTestScope::lastError();
    }
    return 0;
}

// How often part stands in text (overlapping ones too).
size_t countOf(const std::wstring& text, const std::wstring& part);

// A connection channel over in-memory streams with a TestConnection as its
// root, and the host's end of the wire in the test's hands.
//
// Over ring pipes (threads on both ends): the host writes to toClient() and
// reads what the client sent from toHost(); startReader() runs receive steps
// on a thread of its own in duplex mode, like the connection's reader thread.
// Over byte arrays (one thread): the host's bytes are given up front and what
// the client wrote is collected.
//
//   ConnectionChannelHarness h;                       // ring pipes, framing on
//   h.connection()->onRequest(7, [](CS_InRequest& r) { ... });
//   h.hostSend(ConnectionChannelHarness::framed(ConnectionChannelHarness::header(7, {})));
//   h.channel().processData();
class ConnectionChannelHarness {
public:
    // Over two ring pipes.
    explicit ConnectionChannelHarness(bool framing = true);
    // Over byte arrays: input is everything the host sends.
    ConnectionChannelHarness(const std::vector<uint8_t>& input, bool framing);
    // Over the caller's streams (not owned), with the caller's root when one is given.
    ConnectionChannelHarness(InputStream* input, OutputStream* output, bool framing,
                             const CS_RCPtr<TestConnection*>& root = CS_RCPtr<TestConnection*>());
    // Stops the reader, releases the channel and breaks the root's hold on it.
    ~ConnectionChannelHarness();
    ConnectionChannelHarness(const ConnectionChannelHarness&) = delete;
    ConnectionChannelHarness& operator=(const ConnectionChannelHarness&) = delete;

    CS_ConnectionChannel& channel() { return *m_channel.get(); }
    CS_RCPtr<CS_ConnectionChannel*> channelPtr() const { return m_channel; }
    CS_RCPtr<TestConnection*> connection() const { return m_connection; }

    // --- the host's end -------------------------------------------------------
    TestRingPipe& toClient() { return *m_toClient; }
    TestRingPipe& toHost() { return *m_toHost; }
    void hostSend(const std::vector<uint8_t>& bytes) { m_toClient->write(bytes); }
    // The payload of the next framed message the client sent (empty when the pipe ended).
    std::vector<uint8_t> hostReceiveMessage();
    // Byte arrays: everything the client wrote.
    std::vector<uint8_t> written() const;

    // --- the reader thread ----------------------------------------------------
    // Switches to duplex mode and runs receive steps whenever bytes arrive;
    // returns once the mode is duplex.
    void startReader();
    // Ends the host's stream, waits for the thread and switches back to half duplex.
    void stopReader();
    // The receive step failed (the connection would end) and the thread stopped.
    bool readerFailed() const { return m_readerFailed.load(); }
    bool waitForReaderFailure(uint32_t timeoutMs) const;
    int readerFailureId() const { return m_readerFailureId.load(); }
    pthread_t readerThread() const { return m_readerHandle.load(); }

    // --- the wire -------------------------------------------------------------
    static std::vector<uint8_t> compact(int32_t value);
    // A connection request header: request id, path length, path ids.
    static std::vector<uint8_t> header(int32_t requestId, std::initializer_list<int32_t> path);
    static std::vector<uint8_t> packet(uint8_t type, const std::vector<uint8_t>& payload);
    // A message framed as the channel frames it: 4096-byte type-1 packets, then
    // the rest as one type-2 packet.
    static std::vector<uint8_t> framed(const std::vector<uint8_t>& message);
    static std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts);
    static std::vector<uint8_t> filled(size_t count, uint8_t first = 0);

private:
    void bind(InputStream* input, OutputStream* output, bool framing, const CS_RCPtr<TestConnection*>& root);
    void readerBody();

    std::unique_ptr<TestRingPipe> m_toClient;
    std::unique_ptr<TestRingPipe> m_toHost;
    std::vector<uint8_t> m_inputBytes;
    std::unique_ptr<ByteArrayInputStream> m_byteInput;
    std::unique_ptr<ByteArrayOutputStream> m_byteOutput;
    CS_RCPtr<TestConnection*> m_connection;
    CS_RCPtr<CS_ConnectionChannel*> m_channel;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerFailed{false};
    std::atomic<int> m_readerFailureId{0};
    std::atomic<pthread_t> m_readerHandle{0};
};

}  // namespace zvtest
