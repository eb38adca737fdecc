#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CS_Connection;
class InputStream;
class OutputStream;
class PlainSocketImpl;
class Socket;
class SocketImpl;

namespace veltrane {

class SSLInputStream;
class SSLOutputStream;

// One TLS connection: an OpenSSL connection object over the socket of a
// CS_Connection, with the byte streams that replace the socket streams once the
// handshake is done. Neither the connection nor the connection object is owned.
//
// The reader thread reads while request threads write. OpenSSL allows one call on a
// connection object at a time, so the socket runs non-blocking: each SSL_read and
// SSL_write runs under the endpoint's lock, and a call that must wait for the
// socket waits outside it. The socket's descriptor is held in use for the whole call,
// so a close from another thread wakes the call and cannot release the descriptor
// under it.
class SSLEndpoint {
public:
    // CS_Exception 3016 when a stream cannot be made.
    SSLEndpoint(CS_Connection* connection, SSL* ssl);
    virtual ~SSLEndpoint();
    SSLEndpoint(const SSLEndpoint&) = delete;
    SSLEndpoint& operator=(const SSLEndpoint&) = delete;

    InputStream* getInputStream();
    OutputStream* getOutputStream();

    // The bytes OpenSSL holds decrypted; when there are none, those waiting on the socket.
    int available();
    // Blocks until at least one byte arrives; IOException on failure.
    int read(uint8_t* buffer, int offset, int length);
    // Writes all of it; IOException on failure.
    void write(const uint8_t* buffer, int offset, int length);

    // Binds the connection object to the socket's descriptor (not owned) through a
    // socket layer that sends with MSG_NOSIGNAL: a peer that has gone fails the call
    // instead of killing the process. False when it cannot be made.
    static bool attachSocket(SSL* ssl, int fd);

    // The connection's socket and its implementation; null when there is none.
    static Socket* socketOf(CS_Connection* connection);
    static PlainSocketImpl* plainSocketOf(CS_Connection* connection);

    // The IOException texts for a failed SSL_read / SSL_write: SSL_get_error's code
    // and the call's result.
    static std::string readFailureText(int sslError, int result);
    static std::string writeFailureText(int sslError, int result);

private:
    SocketImpl* socketImpl(const char* where) const;
    // Waits for the socket: POLLIN or POLLOUT. False when the wait failed.
    static bool waitFor(int fd, short events, int timeoutMs);
    void makeNonBlocking(int fd);

    CS_Connection* m_connection;
    SSL* m_ssl;
    std::mutex m_sslLock;    // one OpenSSL call at a time
    std::mutex m_writeLock;  // one writer at a time, a retried write included
    std::atomic<bool> m_nonBlocking{false};
    std::unique_ptr<SSLInputStream> m_input;
    std::unique_ptr<SSLOutputStream> m_output;
};

}  // namespace veltrane
