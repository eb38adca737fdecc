/*
 * Wires a real CS_ConnectionChannel to a TestConnection root and lets a test play the host by
 * hand. The constructors pick the streams (ring pipes, byte arrays or the caller's own) and then
 * share bind(), which joins channel and root. With ring pipes, bytes written to m_toClient are
 * consumed by processData(), called either by the test or by the reader thread, and the client's
 * packets are taken apart again by hostReceiveMessage(). The reader thread publishes its state
 * through atomics, which the test polls. The static helpers build on one another: compact() feeds
 * header(), and packet() feeds framed().
 */
#include "ConnectionChannelHarness.h"

#include <chrono>

#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "DataOutputStream.h"

namespace zvtest {

size_t countOf(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    // Moving on by one character instead of by the length of part is what counts overlaps: "aa" in
    // "aaa" gives 2. An empty part matches at every position including the end, so it gives
    // text.size() + 1.
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

ConnectionChannelHarness::ConnectionChannelHarness(bool framing)
    : m_toClient(new TestRingPipe()), m_toHost(new TestRingPipe()) {
    bind(&m_toClient->input(), &m_toHost->output(), framing, CS_RCPtr<TestConnection*>());
}

// The stream is given a pointer into the harness's own copy, so the caller's vector need not
// outlive the call. This relies on m_inputBytes being declared before m_byteInput. The ring pipes
// stay null in this form, so toClient(), toHost() and hostSend() must not be used.
ConnectionChannelHarness::ConnectionChannelHarness(const std::vector<uint8_t>& input, bool framing)
    : m_inputBytes(input),
      m_byteInput(new ByteArrayInputStream(m_inputBytes.data(), static_cast<int32_t>(m_inputBytes.size()))),
      m_byteOutput(new ByteArrayOutputStream()) {
    bind(m_byteInput.get(), m_byteOutput.get(), framing, CS_RCPtr<TestConnection*>());
}

ConnectionChannelHarness::ConnectionChannelHarness(InputStream* input, OutputStream* output, bool framing,
                                                   const CS_RCPtr<TestConnection*>& root) {
    bind(input, output, framing, root);
}

// Channel and root end up referring to each other: initialize() hands the root to the channel,
// setChannel() hands the channel to the root. The destructor has to undo the second link. Without
// framing the packet mode is left as initialize() set it.
void ConnectionChannelHarness::bind(InputStream* input, OutputStream* output, bool framing,
                                    const CS_RCPtr<TestConnection*>& root) {
    m_connection = root ? root : CS_RCPtr<TestConnection*>(new TestConnection());
    m_channel = new CS_ConnectionChannel();
    m_channel->initialize(CS_RCPtr<CS_ComponentNode*>(m_connection), input, output, 0);
    if (framing) m_channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
    m_connection->setChannel(CS_RCPtr<CS_Channel*>(m_channel));
}

ConnectionChannelHarness::~ConnectionChannelHarness() {
    // The reader uses both m_channel and m_connection, so it must have ended before either is
    // released or cleared.
    stopReader();
    m_channel->release();
    // Cuts the loop made in bind(). A root supplied by the caller may live on after the harness
    // and would otherwise keep holding the released channel.
    m_connection->setChannel(CS_RCPtr<CS_Channel*>());
    m_channel = nullptr;
    m_connection = nullptr;
}

// Gathers packet payloads until one is marked kPacketLast. Each packet starts with five bytes, the
// type and a four-byte length. A header cut short by the end of the pipe returns whatever earlier
// packets delivered.
std::vector<uint8_t> ConnectionChannelHarness::hostReceiveMessage() {
    std::vector<uint8_t> message;
    for (;;) {
        std::vector<uint8_t> head = m_toHost->read(5);
        if (head.size() < 5) return message;
        // The length is big-endian: bytes 0, 0, 0x10, 0 give 4096. Widening to uint32_t first
        // keeps the shift by 24 out of the sign bit of int.
        uint32_t length =
            (uint32_t{head[1]} << 24) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 8) | head[4];
        std::vector<uint8_t> payload = m_toHost->read(length);
        message.insert(message.end(), payload.begin(), payload.end());
        if (head[0] == CS_ConnectionChannel::kPacketLast) return message;
    }
}

std::vector<uint8_t> ConnectionChannelHarness::written() const {
    if (!m_byteOutput) return {};
    const uint8_t* bytes = m_byteOutput->getBuffer();
    return std::vector<uint8_t>(bytes, bytes + m_byteOutput->size());
}

void ConnectionChannelHarness::startReader() {
    // A reader that stopped on a failure is still joinable, so it also blocks a new start until
    // stopReader() has joined it.
    if (m_reader.joinable() || !m_toClient) return;
    m_stop = false;
    // The thread holds a reference to this local. The wait at the end keeps this frame alive until
    // the thread has set the flag, which is its last use of it.
    std::atomic<bool> started{false};
    m_reader = std::thread([this, &started] {
        m_readerHandle.store(pthread_self());
        // The handle is set before duplex mode begins and cleared after it ends, so the connection
        // knows its reader for the whole duplex span. The two closing steps run after a failure
        // too, because readerBody() lets no exception out.
        m_connection->setReaderThread(pthread_self());
        m_connection->switchMode(CS_ChannelConnection::kDuplex, CS_ConnectionChannel::kNoTimeout);
        started = true;
        readerBody();
        m_connection->switchMode(CS_ChannelConnection::kHalfDuplex, CS_ConnectionChannel::kNoTimeout);
        m_connection->setReaderThread(0);
    });
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Polls for bytes, then runs one receive step at a time. Every exception ends the loop here, since
// one leaving the thread function would terminate the process.
void ConnectionChannelHarness::readerBody() {
    while (!m_stop.load()) {
        // A socket read without a time limit: the step starts when bytes are there.
        if (m_toClient->available() <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        try {
            m_channel->processData();
        } catch (const CS_Exception& e) {
            // Once a stop is requested, an error from the closed pipe is the expected way out and
            // is not recorded as a failure.
            if (!m_stop.load()) {
                CS_RCPtr<CS_ProgramMonitor*> monitor = e.getMonitor();
                m_readerFailureId = monitor ? monitor->getLastError() : e.getId();
                if (monitor) monitor->respondToSituation(true);
                // Set last, so that a test which sees the flag can already read the failure id and
                // find the situation reported.
                m_readerFailed = true;
            }
            return;
        } catch (...) {
            // Other exceptions carry no id, so m_readerFailureId keeps its value.
            m_readerFailed = true;
            return;
        }
    }
}

void ConnectionChannelHarness::stopReader() {
    if (!m_reader.joinable()) return;
    // The flag goes up before the pipe closes. In the other order the reader could fail on the
    // ended stream while m_stop is still false and report a failure that never was.
    m_stop = true;
    m_toClient->closeWriter();
    m_reader.join();
}

// The flag is tested before the deadline, so a timeout of 0 still returns true for a failure
// already recorded.
bool ConnectionChannelHarness::waitForReaderFailure(uint32_t timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_readerFailed.load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> ConnectionChannelHarness::compact(int32_t value) {
    ByteArrayOutputStream bytes;
    DataOutputStream out(&bytes);
    out.writeCompactInt(value);
    const uint8_t* data = bytes.getBuffer();
    return std::vector<uint8_t>(data, data + bytes.size());
}

// header(7, {3, 4}) is the compact forms of 7, 2, 3 and 4 in that order; an empty path leaves just
// 7 and 0.
std::vector<uint8_t> ConnectionChannelHarness::header(int32_t requestId,
                                                      std::initializer_list<int32_t> path) {
    std::vector<uint8_t> bytes = compact(requestId);
    std::vector<uint8_t> count = compact(static_cast<int32_t>(path.size()));
    bytes.insert(bytes.end(), count.begin(), count.end());
    for (int32_t id : path) {
        std::vector<uint8_t> step = compact(id);
        bytes.insert(bytes.end(), step.begin(), step.end());
    }
    return bytes;
}

std::vector<uint8_t> ConnectionChannelHarness::packet(uint8_t type, const std::vector<uint8_t>& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    // The length counts the payload without these five bytes: 300 bytes give 0, 0, 1, 44.
    std::vector<uint8_t> bytes = {type, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> ConnectionChannelHarness::framed(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    // The comparison is strict, so exactly 4096 bytes travel as a single last packet, while 10000
    // become 4096, 4096 and 1808. An empty message still yields one last packet of length 0, which
    // the receiver needs to see the end.
    while (message.size() - offset > 4096) {
        std::vector<uint8_t> piece(message.begin() + offset, message.begin() + offset + 4096);
        std::vector<uint8_t> p = packet(CS_ConnectionChannel::kPacketMore, piece);
        bytes.insert(bytes.end(), p.begin(), p.end());
        offset += 4096;
    }
    std::vector<uint8_t> last(message.begin() + offset, message.end());
    std::vector<uint8_t> p = packet(CS_ConnectionChannel::kPacketLast, last);
    bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

std::vector<uint8_t> ConnectionChannelHarness::join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Values wrap at 256: filled(8, 250) runs 250 to 255, then 0 and 1.
std::vector<uint8_t> ConnectionChannelHarness::filled(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

}  // namespace zvtest
