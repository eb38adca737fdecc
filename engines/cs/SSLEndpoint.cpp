/*
 * Moves the bytes of a TLS connection between its streams and a socket through OpenSSL. A custom
 * BIO does the raw send and recv and marks calls worth repeating; read and write then see
 * WANT_READ or WANT_WRITE, poll the descriptor and try again. m_sslLock covers each OpenSSL call
 * but not the polling, so a waiting reader does not hold up a writer. m_writeLock is taken before
 * m_sslLock and kept until a write has succeeded or failed. Failures reach the caller as
 * IOException, with a text built from the SSL_get_error code.
 */
#include "SSLEndpoint.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "PlainSocketImpl.h"
#include "SSLInputStream.h"
#include "SSLOutputStream.h"
#include "Socket.h"
#include "SocketOptions.h"
#include "Throwable.h"

namespace veltrane {

namespace {

// The socket option that marks overlapped output.
constexpr int kOverlappedOutputOption = 0x2000;
// A writer that OpenSSL sends to wait for input leaves the reading to the reader
// thread and looks again after this long.
constexpr int kWriteWantsReadPollMs = 10;

// Compares the operation word to pick the capitalised form: "read" with SSL_ERROR_WANT_READ gives
// "Read operation was not completed (SSL_ERROR_WANT_READ)". A code without a case of its own
// appears as its number.
std::string failureText(const char* operation, const char* shutdownText, int sslError, int result) {
    std::string verb = operation;  // "read" or "write"
    switch (sslError) {
        case SSL_ERROR_SSL:
            return "SSL " + verb + " failed (Error: SSL_ERROR_SSL)";
        case SSL_ERROR_WANT_READ:
            return std::string(verb == "read" ? "Read" : "Write") +
                   " operation was not completed (SSL_ERROR_WANT_READ)";
        case SSL_ERROR_WANT_WRITE:
            return std::string(verb == "read" ? "Read" : "Write") +
                   " operation was not completed (SSL_ERROR_WANT_WRITE)";
        case SSL_ERROR_SYSCALL:
            return "SSL " + verb + " failed (Error: SSL_ERROR_SYSCALL)";
        case SSL_ERROR_ZERO_RETURN:
            // Only a result of 0 counts as the peer's orderly shutdown and gets the caller's own
            // text; a negative result is worded as a failure.
            if (result == 0) return shutdownText;
            return "SSL " + verb + " failed (Error: SSL_ERROR_ZERO_RETURN)";
        default:
            return "SSL " + verb + " failed (Error: " + std::to_string(sslError) + ")";
    }
}

PlainSocketImpl* plainImpl(SocketImpl* impl) { return dynamic_cast<PlainSocketImpl*>(impl); }

// --- the socket layer under OpenSSL ------------------------------------------

int descriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

int socketWrite(BIO* bio, const char* data, int length) {
    ssize_t n = ::send(descriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // The flags of an earlier call must go first, or a hard error would still look repeatable. The
    // retry flag set next is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE instead of
    // SSL_ERROR_SYSCALL on a full socket buffer.
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int socketRead(BIO* bio, char* data, int length) {
    if (data == nullptr) return 0;
    ssize_t n = ::recv(descriptorOf(bio), data, static_cast<size_t>(length), 0);
    BIO_clear_retry_flags(bio);
    // Remembers that the peer closed its sending side; socketCtrl hands this flag out when asked
    // for BIO_CTRL_EOF.
    if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int socketPuts(BIO* bio, const char* text) {
    return socketWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long socketCtrl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
        case BIO_C_SET_FD:
            // The descriptor number itself is stored in the data pointer, so there is nothing to
            // allocate or free. BIO_set_fd in attachSocket ends up here, with the close flag in
            // number.
            BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
            BIO_set_shutdown(bio, static_cast<int>(number));
            BIO_set_init(bio, 1);
            return 1;
        case BIO_C_GET_FD:
            if (BIO_get_init(bio) == 0) return -1;
            if (pointer != nullptr) *static_cast<int*>(pointer) = descriptorOf(bio);
            return descriptorOf(bio);
        case BIO_CTRL_GET_CLOSE:
            return BIO_get_shutdown(bio);
        case BIO_CTRL_SET_CLOSE:
            BIO_set_shutdown(bio, static_cast<int>(number));
            return 1;
        case BIO_CTRL_DUP:
        case BIO_CTRL_FLUSH:
            // Nothing is buffered in this layer, so a flush has nothing to do, but it must answer
            // 1: OpenSSL flushes during the handshake and takes 0 for a failure.
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int socketCreate(BIO* bio) {
    // -1 stands for no descriptor yet. While init is 0, OpenSSL refuses reads and writes on the
    // BIO; BIO_C_SET_FD turns it on.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
    BIO_set_init(bio, 0);
    return 1;
}

// The descriptor belongs to the socket, which closes it.
int socketDestroy(BIO* bio) {
    if (bio == nullptr) return 0;
    BIO_set_init(bio, 0);
    return 1;
}

BIO_METHOD* socketMethod() {
    // Built once, on first use; C++ makes concurrent first callers wait for the initializer. A
    // null result is kept too, so after a failed BIO_meth_new every later attachSocket answers
    // false.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "Zentrova socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, socketWrite);
            BIO_meth_set_read(m, socketRead);
            BIO_meth_set_puts(m, socketPuts);
            BIO_meth_set_ctrl(m, socketCtrl);
            BIO_meth_set_create(m, socketCreate);
            BIO_meth_set_destroy(m, socketDestroy);
        }
        return m;
    }();
    return method;
}

}  // namespace

Socket* SSLEndpoint::socketOf(CS_Connection* connection) {
    return connection != nullptr ? connection->getSocket() : nullptr;
}

PlainSocketImpl* SSLEndpoint::plainSocketOf(CS_Connection* connection) {
    Socket* socket = socketOf(connection);
    return socket != nullptr ? plainImpl(socket->getImpl()) : nullptr;
}

bool SSLEndpoint::attachSocket(SSL* ssl, int fd) {
    if (ssl == nullptr || fd < 0) return false;
    BIO_METHOD* method = socketMethod();
    if (method == nullptr) return false;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return false;
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // Passing the same BIO for both directions hands over its single reference, so it must not be
    // freed here afterwards. BIO_NOCLOSE leaves the descriptor with the socket.
    SSL_set_bio(ssl, bio, bio);
    return true;
}

std::string SSLEndpoint::readFailureText(int sslError, int result) {
    return failureText("read", "SSL received shutdown", sslError, result);
}

std::string SSLEndpoint::writeFailureText(int sslError, int result) {
    return failureText("write", "SSL write received shutdown", sslError, result);
}

SSLEndpoint::SSLEndpoint(CS_Connection* connection, SSL* ssl) : m_connection(connection), m_ssl(ssl) {
    try {
        // The streams are given a plain pointer to this endpoint, so they must not be used after
        // it is gone.
        m_input = std::make_unique<SSLInputStream>(this);
        m_output = std::make_unique<SSLOutputStream>(this);
    } catch (const std::bad_alloc&) {
        csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
    }
    // A write that must wait is retried with the same bytes, but not necessarily
    // at the same address.
    if (m_ssl != nullptr) SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

SSLEndpoint::~SSLEndpoint() {
    m_connection = nullptr;
    m_ssl = nullptr;
    m_input.reset();
    m_output.reset();
}

InputStream* SSLEndpoint::getInputStream() { return m_input.get(); }

OutputStream* SSLEndpoint::getOutputStream() { return m_output.get(); }

SocketImpl* SSLEndpoint::socketImpl(const char* where) const {
    // Names the calling method in the message: where "read" without a socket gives "Null socket in
    // SSL_Transport::read ".
    std::string suffix = std::string(" in SSL_Transport::") + where + " ";
    if (m_connection == nullptr) throw IOException(("Null connection" + suffix).c_str());
    Socket* socket = socketOf(m_connection);
    if (socket == nullptr) throw IOException(("Null socket" + suffix).c_str());
    SocketImpl* impl = socket->getImpl();
    if (impl == nullptr) throw IOException(("Null socketImpl" + suffix).c_str());
    return impl;
}

int SSLEndpoint::available() {
    SocketImpl* impl = socketImpl("available");
    int pending = 0;
    if (m_ssl != nullptr) {
        // The lock is dropped before the socket is asked, so impl->available() never runs under
        // it.
        std::lock_guard<std::mutex> guard(m_sslLock);
        pending = SSL_pending(m_ssl);
    }
    // Decrypted bytes are what a read hands out at once; the socket is asked
    // only when there are none.
    if (pending > 0) return pending;
    return impl->available();
}

bool SSLEndpoint::waitFor(int fd, short events, int timeoutMs) {
    struct pollfd entry;
    entry.fd = fd;
    entry.events = events;
    entry.revents = 0;
    for (;;) {
        int rc = ::poll(&entry, 1, timeoutMs);
        // A time-out (0) counts as success just like a ready socket, because callers simply repeat
        // the OpenSSL call and learn the real state from it. The same goes for a hang-up or error
        // event. A signal restarts the wait with the full time-out.
        if (rc >= 0) return true;
        if (errno != EINTR) return false;
    }
}

void SSLEndpoint::makeNonBlocking(int fd) {
    // Reader and writer may both get past this test at once; that does no harm, since both set the
    // same flag on the same descriptor.
    if (m_nonBlocking.load(std::memory_order_acquire)) return;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_nonBlocking.store(true, std::memory_order_release);
}

int SSLEndpoint::read(uint8_t* buffer, int offset, int length) {
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("SSL read");
    // Null without a connection, without an SSL object, or when the socket's implementation is not
    // a PlainSocketImpl. A missing socket throws inside socketImpl with its own text.
    PlainSocketImpl* impl =
        m_connection != nullptr && m_ssl != nullptr ? plainImpl(socketImpl("read")) : nullptr;
    if (impl == nullptr) throw IOException(readFailureText(SSL_ERROR_SYSCALL, -1).c_str());
    SocketDescriptor::Use use(impl->descriptor());
    if (!use) throw IOException(readFailureText(SSL_ERROR_SYSCALL, -1).c_str());
    makeNonBlocking(use.fd());
    for (;;) {
        int result;
        int error = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> guard(m_sslLock);
            // SSL_get_error also looks at this thread's error queue, so an entry left by earlier
            // work could turn a plain wait into SSL_ERROR_SSL. It must also run under the same
            // lock as SSL_read, before another thread changes the object's state.
            ERR_clear_error();
            result = SSL_read(m_ssl, buffer + offset, length);
            if (result <= 0) error = SSL_get_error(m_ssl, result);
        }
        if (result > 0) return result;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // A read may need to send first, for example to answer a TLS key update, so both
            // directions are handled. The wait has no time limit and happens after the guard's
            // block, leaving the SSL object free for a writer.
            if (waitFor(use.fd(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1)) continue;
            error = SSL_ERROR_SYSCALL;
        }
        ERR_clear_error();
        throw IOException(readFailureText(error, result).c_str());
    }
}

void SSLEndpoint::write(const uint8_t* buffer, int offset, int length) {
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("SSL write");
    if (length == 0) return;
    PlainSocketImpl* impl =
        m_connection != nullptr && m_ssl != nullptr ? plainImpl(socketImpl("write")) : nullptr;
    if (impl == nullptr) throw IOException(writeFailureText(SSL_ERROR_SYSCALL, -1).c_str());
    if (impl->getOption(kOverlappedOutputOption) == 1)
        throw IOException("Overlapped output is not supported on SSL connections.");
    // Held across all retries: OpenSSL expects a write that had to wait to be repeated with the
    // same data, and another writer's bytes in between would break that. Readers don't take this
    // lock.
    std::lock_guard<std::mutex> writer(m_writeLock);
    SocketDescriptor::Use use(impl->descriptor());
    if (!use) throw IOException(writeFailureText(SSL_ERROR_SYSCALL, -1).c_str());
    makeNonBlocking(use.fd());
    for (;;) {
        int result;
        int error = SSL_ERROR_NONE;
        {
            std::lock_guard<std::mutex> guard(m_sslLock);
            ERR_clear_error();
            result = SSL_write(m_ssl, buffer + offset, length);
            if (result <= 0) error = SSL_get_error(m_ssl, result);
        }
        // Unless SSL_MODE_ENABLE_PARTIAL_WRITE is on, and this class does not set it, a positive
        // result means the whole length was written, so no loop over a remainder is needed.
        if (result > 0) return;
        if (error == SSL_ERROR_WANT_WRITE) {
            if (waitFor(use.fd(), POLLOUT, -1)) continue;
            error = SSL_ERROR_SYSCALL;
        } else if (error == SSL_ERROR_WANT_READ) {
            // The reader thread may take the awaited input first, and an unlimited wait for POLLIN
            // could then sleep on. After 10 ms waitFor answers true anyway and SSL_write is tried
            // again.
            if (waitFor(use.fd(), POLLIN, kWriteWantsReadPollMs)) continue;
            error = SSL_ERROR_SYSCALL;
        }
        ERR_clear_error();
        throw IOException(writeFailureText(error, result).c_str());
    }
}

}  // namespace veltrane
