#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ImplInputStream.h"
#include "ImplOutputStream.h"
#include "SocketDescriptor.h"
#include "SocketImpl.h"

struct sockaddr_storage;

// The BSD-socket implementation of SocketImpl. One thread may read while another
// writes; a close from a third makes pending and later calls fail with "Socket closed"
// or "Socket was closed". The descriptor is released exactly once, by close or by the
// destructor, and never while a call is inside it.
class PlainSocketImpl : public SocketImpl {
public:
    // Longest wait for a connection to be established; a connect the host does not
    // answer fails with "(ETIMEDOUT) Operation timed out" after it.
    static constexpr uint32_t kConnectTimeoutMs = 10000;

    PlainSocketImpl();
    ~PlainSocketImpl() override;

    void setOption(int id, int value) override;
    int getOption(int id) override;
    void create(const ZV_InetAddress& address, bool stream) override;
    // Tries every address the host resolves to, in order, until one connects.
    void connect(const char* host, int port) override;
    void connect(const ZV_InetAddress& address, int port) override;
    void bind(const ZV_InetAddress& address, int port) override;
    void listen(int backlog) override;
    void accept(SocketImpl* newImpl) override;
    InputStream* getInputStream() override;
    OutputStream* getOutputStream() override;
    // The raw descriptor, -1 when closed. Code that calls the system with it from a
    // thread of its own holds a SocketDescriptor::Use of descriptor() meanwhile.
    int getFileDescriptor() override;
    int available() override;
    int read(uint8_t* buffer, int offset, int length) override;
    void write(const uint8_t* buffer, int offset, int length) override;
    void close() override;
    [[noreturn]] void RaiseSocketException(int code) override;

    SocketDescriptor& descriptor() { return m_fd; }

    // Throws the exception that the error table gives for the system error code; the
    // fallback text (or "Socket error occurred") serves codes outside the table.
    [[noreturn]] static void throwSocketError(int code, const char* fallback);
    // The short text of a code, cut to fit length bytes with its terminator.
    static const char* getErrorText(int code, char* buffer, int length);
    // Waits until the descriptor is readable: 1 ready, 0 timed out, -1 failed (errno).
    static int waitReadable(int fd, int timeoutMs);

private:
    [[noreturn]] void fail(int code, const char* fallback);
    int connectBounded(int fd, const struct sockaddr* address, unsigned length);
    bool toSockAddr(const ZV_InetAddress& address, int port, struct sockaddr_storage* out, unsigned* length);

    std::atomic<int> m_timeout{0};
    SocketDescriptor m_fd;
    int m_family = 0;
    bool m_stream = true;
    std::atomic<int> m_flag{0};
    ImplInputStream<PlainSocketImpl> m_input;
    ImplOutputStream<PlainSocketImpl> m_output;
};
