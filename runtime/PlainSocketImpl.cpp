/*
 * Drives a TCP or UDP socket of either IP family. create puts a descriptor into m_fd; bind,
 * connect and accept record addresses and ports, and read and write move the bytes. Calls that
 * need the descriptor take a Use, and the blocking ones ask it afterwards whether another thread
 * closed the socket. System errors outside read and write go through fail, which stores the code
 * in m_lastError and throws the class that kErrorTable assigns; read and write throw
 * SocketException themselves. The timeout is no kernel option but a poll ahead of recv or accept.
 */
#include "PlainSocketImpl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Throwable.h"
#include "TimeScale.h"

namespace {

// Which exception class an error becomes; Fallback means SocketException with the caller's text
// instead of the table's.
enum class Kind { Socket, Bind, Connect, NoRoute, Fallback };

// message goes into exceptions, shortText to getErrorText. message may be null only in a Fallback
// row, since throwSocketError passes it on for the other kinds.
struct ErrorEntry {
    int code;
    Kind kind;
    const char* message;
    const char* shortText;
};

// Searched from the top. A code without a row is thrown with the caller's fallback text. ETIMEDOUT
// shares NoRoute with EHOSTUNREACH, so a timed-out operation does not become a ConnectException.
const ErrorEntry kErrorTable[] = {
    {ENOTSOCK, Kind::Socket, "(ENOTSOCK) Descriptor not a socket", "Descriptor not a socket"},
    {EPROTOTYPE, Kind::Socket, "(EPROTOTYPE) Invalid protocol type", "Invalid protocol type"},
    {ENOPROTOOPT, Kind::Socket, "(ENOPROTOOPT) Bad protocol option", "Option unsupported by protocol"},
    {EPROTONOSUPPORT, Kind::Socket, "(EPROTONOSUPPORT) Protocol not supported",
     "Option unsupported by protocol"},
    {ESOCKTNOSUPPORT, Kind::Socket, "(ESOCKTNOSUPPORT) Socket type not supported",
     "Option unsupported by protocol"},
    {EOPNOTSUPP, Kind::Socket, "(EOPNOTSUPP) Operation not supported on socket",
     "Option unsupported by protocol"},
    {EPFNOSUPPORT, Kind::Socket, "(EPFNOSUPPORT) Protocol family not supported",
     "Option unsupported by protocol"},
    {EAFNOSUPPORT, Kind::Socket, "(EAFNOSUPPORT) Address family not supported by protocol family",
     "Option unsupported by protocol"},
    {EADDRINUSE, Kind::Bind, "(EADDRINUSE) Address in use", "Address in use"},
    {EADDRNOTAVAIL, Kind::Bind, "(EADDRNOTAVAIL) Cannot assign requested address",
     "Cannot assign requested address"},
    {ECONNABORTED, Kind::Fallback, nullptr, "Connection aborted"},
    {ECONNRESET, Kind::Socket, "(ECONNRESET) Connection reset by peer", "Connection reset by peer"},
    {EISCONN, Kind::Socket, "(EISCONN) Already connected", "Already connected"},
    {ENOTCONN, Kind::Socket, "(ENOTCONN) Not connected", "Not connected"},
    {ESHUTDOWN, Kind::Socket, "(ESHUTDOWN) Connection shutdown", "Connection shutdown"},
    {ETIMEDOUT, Kind::NoRoute, "(ETIMEDOUT) Operation timed out", "Operation timed out"},
    {ECONNREFUSED, Kind::Connect, "(ECONNREFUSED) Connection refused", "Connection refused"},
    {EHOSTDOWN, Kind::Socket, "(EHOSTDOWN) Host down", "Host down"},
    {EHOSTUNREACH, Kind::NoRoute, "(EHOSTUNREACH) Host unreachable", "Host unreachable"},
};

const ErrorEntry* findError(int code) {
    for (const ErrorEntry& e : kErrorTable)
        if (e.code == code) return &e;
    return nullptr;
}

std::string systemText(int code) {
    char buffer[256];
    // GNU strerror_r: answers either the buffer or a static text.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

// Protocol level of TCP options, looked up once.
int tcpLevel() {
    // Initialised by the first caller, even when several threads arrive together; 6 is used when
    // the lookup finds nothing.
    static const int level = [] {
        struct protoent entry;
        struct protoent* result = nullptr;
        char buffer[1024];
        if (getprotobyname_r("TCP", &entry, buffer, sizeof buffer, &result) == 0 && result)
            return result->p_proto;
        return 6;
    }();
    return level;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must give 0 and not a negative number, which poll takes as waiting for
    // ever. Fractions are cut: 0.9 ms left also gives 0.
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

void fromSockAddr(const struct sockaddr_storage& sa, ZV_InetAddress* address, int* port) {
    struct addrinfo info;
    std::memset(&info, 0, sizeof info);
    info.ai_family = sa.ss_family;
    info.ai_addr = reinterpret_cast<struct sockaddr*>(const_cast<struct sockaddr_storage*>(&sa));
    if (sa.ss_family == AF_INET) {
        info.ai_addrlen = sizeof(struct sockaddr_in);
        *port = ntohs(reinterpret_cast<const struct sockaddr_in*>(&sa)->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        info.ai_addrlen = sizeof(struct sockaddr_in6);
        *port = ntohs(reinterpret_cast<const struct sockaddr_in6*>(&sa)->sin6_port);
    } else {
        // Other families leave address and port as they were.
        return;
    }
    address->setFromAddrInfo(&info);
}

}  // namespace

PlainSocketImpl::PlainSocketImpl() : m_input(this), m_output(this) {}

PlainSocketImpl::~PlainSocketImpl() = default;

void PlainSocketImpl::throwSocketError(int code, const char* fallback) {
    const ErrorEntry* e = findError(code);
    // Fallback must be sorted out here, as it would otherwise reach the default case below with a
    // null message.
    if (!e || e->kind == Kind::Fallback) throw SocketException(fallback ? fallback : "Socket error occurred");
    switch (e->kind) {
        case Kind::Bind:
            throw BindException(e->message);
        case Kind::Connect:
            throw ConnectException(e->message);
        case Kind::NoRoute:
            throw NoRouteToHostException(e->message);
        default:
            throw SocketException(e->message);
    }
}

const char* PlainSocketImpl::getErrorText(int code, char* buffer, int length) {
    // length counts the terminating zero: longer texts are cut to fit, and a length of 1 gives an
    // empty string.
    if (!buffer || length < 1) return buffer;
    const ErrorEntry* e = findError(code);
    if (e) {
        std::snprintf(buffer, static_cast<size_t>(length), "%s", e->shortText);
    } else {
        std::snprintf(buffer, static_cast<size_t>(length), "Socket error occurred (%d)", code);
    }
    return buffer;
}

void PlainSocketImpl::RaiseSocketException(int code) {
    std::printf("PlainSocketImpl::RaiseSocketException() error = %d\n", code);
    if (code == ECONNREFUSED) std::printf("PlainSocketImpl::RaiseSocketException() ECONNREFUSED\n");
    // Flushed before the throw, so that the lines are out even if the exception ends the program.
    std::fflush(stdout);
    fail(code, "Socket error occurred");
}

// Does not return, since throwSocketError throws on every path; callers such as create rely on
// that and have no return after it.
void PlainSocketImpl::fail(int code, const char* fallback) {
    m_lastError.store(code, std::memory_order_relaxed);
    throwSocketError(code, fallback);
}

int PlainSocketImpl::waitReadable(int fd, int timeoutMs) {
    // Fixed once, so signals cannot stretch the wait: with 1000 ms and an interruption after 300,
    // the next poll gets about 700.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = ::poll(&p, 1, remainingMs(deadline));
        // Also reached for an error or hang-up on the descriptor; the recv or accept that follows
        // reports it.
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool PlainSocketImpl::toSockAddr(const ZV_InetAddress& address, int port, struct sockaddr_storage* out,
                                 unsigned* length) {
    std::memset(out, 0, sizeof *out);
    if (address.getFamily() == AF_INET) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        sin->sin_addr.s_addr = address.getIntAddress();
        *length = sizeof(struct sockaddr_in);
        return true;
    }
    if (address.getFamily() == AF_INET6) {
        if (address.getAddressLength() < 16) throw SocketException("invalid address");
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&sin6->sin6_addr, address.getAddress(), 16);
        *length = sizeof(struct sockaddr_in6);
        return true;
    }
    throw SocketException("family");
}

void PlainSocketImpl::create(const ZV_InetAddress& address, bool stream) {
    // Remembered so that connect by host name can tell whether this descriptor suits the next
    // address.
    m_family = address.getFamily();
    m_stream = stream;
    int fd = ::socket(m_family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                      stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd < 0) fail(errno, "create");
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        // m_fd does not own the descriptor yet, so it is closed by hand; the code is saved first
        // because close may change errno.
        int code = errno;
        ::close(fd);
        fail(code, "setsockopt (..., SO_REUSEADDR, ...)");
    }
    m_fd.adopt(fd);
}

// Answers 0 or an errno value instead of throwing, so that the caller can first check for a close
// by another thread. Non-blocking mode lets poll limit the wait, which a plain connect leaves to
// the system.
int PlainSocketImpl::connectBounded(int fd, const struct sockaddr* address, unsigned length) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for; calling connect again would give an error.
        if (error == EINPROGRESS || error == EINTR) {
            Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(veltrane::TimeScale::scaled(kConnectTimeoutMs));
            for (;;) {
                struct pollfd p = {fd, POLLOUT, 0};
                int rc = ::poll(&p, 1, remainingMs(deadline));
                if (rc > 0) {
                    // Writable means finished, not successful. SO_ERROR holds the outcome and
                    // overwrites EINPROGRESS: 0 for a connection, ECONNREFUSED for a refused one.
                    socklen_t len = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                    break;
                }
                if (rc == 0) {
                    error = ETIMEDOUT;
                    break;
                }
                if (errno != EINTR) {
                    error = errno;
                    break;
                }
            }
        }
    }
    // read and write expect the original mode back. A failure here counts only when the connection
    // itself succeeded, so as not to hide the first error.
    if (::fcntl(fd, F_SETFL, flags) < 0 && error == 0) error = errno;
    return error;
}

void PlainSocketImpl::connect(const char* host, int port) {
    std::vector<ZV_InetAddress> addresses;
    try {
        addresses = ZV_InetAddress::getAllByName(host);
    } catch (const UnknownHostException&) {
        close();
        throw;
    }
    // A host may list addresses it does not listen on (IPv6 first, say): try each.
    for (size_t i = 0; i < addresses.size(); ++i) {
        const ZV_InetAddress& address = addresses[i];
        try {
            // The first round can use the descriptor the caller already has; after a failure close
            // has run, so the next round makes a new one of the same type.
            if (!m_fd.isOpen() || m_family != address.getFamily()) create(address, m_stream);
            connect(address, port);
            return;
        } catch (const IOException&) {
            close();
            // Earlier failures are dropped; the caller sees that of the last address.
            if (i + 1 == addresses.size()) throw;
        }
    }
}

void PlainSocketImpl::connect(const ZV_InetAddress& address, int port) {
    m_port = port;
    m_address = address;
    try {
        // Lives inside the try block, so it has ended by the time the handler calls close.
        SocketDescriptor::Use use(m_fd);
        if (!use) throw SocketException("Socket closed");
        struct sockaddr_storage sa;
        unsigned length = 0;
        toSockAddr(address, port, &sa, &length);
        int error = connectBounded(use.fd(), reinterpret_cast<struct sockaddr*>(&sa), length);
        // Asked before error is looked at, as a close by another thread explains whatever connect
        // reported.
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        if (error != 0) fail(error, "connect");
        // A bound socket knows its port already; otherwise the system has picked one during
        // connect.
        if (m_localPort == 0) {
            struct sockaddr_storage local;
            socklen_t len = sizeof local;
            if (::getsockname(use.fd(), reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
                fail(errno, "getsockname");
            ZV_InetAddress ignored;
            fromSockAddr(local, &ignored, &m_localPort);
        }
        setConnected();
    } catch (const IOException& e) {
        close();
        // Whatever subclass was thrown, the caller gets a plain IOException with the same message.
        throw IOException(e.getMessage());
    }
}

void PlainSocketImpl::bind(const ZV_InetAddress& address, int port) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    struct sockaddr_storage sa;
    unsigned length = 0;
    toSockAddr(address, port, &sa, &length);
    if (::bind(use.fd(), reinterpret_cast<struct sockaddr*>(&sa), length) != 0) fail(errno, "bind");
    // Port 0 asks the system for a free port, so the real number is read back before it is stored.
    if (port == 0) {
        struct sockaddr_storage local;
        socklen_t len = sizeof local;
        if (::getsockname(use.fd(), reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
            fail(errno, "getsockname");
        ZV_InetAddress ignored;
        fromSockAddr(local, &ignored, &port);
    }
    m_localPort = port;
    m_address = address;
}

void PlainSocketImpl::listen(int backlog) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    if (::listen(use.fd(), backlog) != 0) fail(errno, "Socket listen failed");
}

void PlainSocketImpl::accept(SocketImpl* newImpl) {
    // Checked before a connection is taken, since the fields are filled in directly and a
    // connection accepted first would be lost.
    auto* target = dynamic_cast<PlainSocketImpl*>(newImpl);
    if (!target) throw SocketException("Socket option unsupported");
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    int timeout = m_timeout.load(std::memory_order_relaxed);
    if (timeout > 0) {
        int rc = waitReadable(use.fd(), timeout);
        if (rc < 0) {
            int code = errno;
            if (use.closedMeanwhile()) throw SocketException("Socket was closed");
            fail(code, "Accept failed");
        }
        if (rc == 0) throw InterruptedIOException("Accept timed out");
    }
    struct sockaddr_storage peer;
    int fd;
    for (;;) {
        socklen_t len = sizeof peer;
        fd = ::accept4(use.fd(), reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
    }
    if (fd < 0) {
        int code = errno;
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        fail(code, "Accept failed");
    }
    // Adopted first, so that the descriptor has an owner if a later step throws.
    target->m_fd.adopt(fd);
    target->m_family = peer.ss_family;
    target->m_stream = true;
    fromSockAddr(peer, &target->m_address, &target->m_port);
    target->m_localPort = m_localPort;
    target->setConnected();
}

// Points at a member: the caller must not delete it nor use it after this object is gone.
InputStream* PlainSocketImpl::getInputStream() { return &m_input; }

OutputStream* PlainSocketImpl::getOutputStream() { return &m_output; }

int PlainSocketImpl::getFileDescriptor() {
    // The Use ends on return, so the number is not kept open for the caller.
    SocketDescriptor::Use use(m_fd);
    return use.fd();
}

int PlainSocketImpl::available() {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    int count = 0;
    if (::ioctl(use.fd(), FIONREAD, &count) != 0) fail(errno, "Socket ioctl failed");
    return count;
}

// May answer fewer bytes than asked; the end of the stream is not a return value but a
// SocketException with the text EOF.
int PlainSocketImpl::read(uint8_t* buffer, int offset, int length) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    if (length < 0 || offset < 0) throw ArrayIndexOutOfBoundsException("socketRead");
    // Nothing asked, nothing to wait for: recv would answer 0, which means the end.
    if (length == 0) return 0;
    int timeout = m_timeout.load(std::memory_order_relaxed);
    if (timeout > 0) {
        int rc = waitReadable(use.fd(), timeout);
        if (rc < 0) {
            m_lastError.store(errno, std::memory_order_relaxed);
            throw SocketException(use.closedMeanwhile() ? "Socket was closed" : "Socket read failed");
        }
        if (rc == 0) throw InterruptedIOException("Read timed out");
    }
    ssize_t n;
    do {
        n = ::recv(use.fd(), buffer + offset, static_cast<size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_bytesReceived.fetch_add(n, std::memory_order_relaxed);
        return static_cast<int>(n);
    }
    int code = n < 0 ? errno : 0;
    // Tested before n, because a close in this process can end recv with 0 too and would pass for
    // the peer's end.
    if (use.closedMeanwhile()) throw SocketException("Socket was closed");
    if (n == 0) throw SocketException("EOF");
    m_lastError.store(code, std::memory_order_relaxed);
    throw SocketException(systemText(code).c_str());
}

void PlainSocketImpl::write(const uint8_t* buffer, int offset, int length) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    if (!buffer) throw NullPointerException("socketWrite");
    if (length < 0 || offset < 0) throw ArrayIndexOutOfBoundsException("socketWrite");
    const uint8_t* p = buffer + offset;
    size_t left = static_cast<size_t>(length);
    // send may take only part: if it accepts 600 of 1000 bytes, p moves on by 600 and 400 are left
    // for the next round.
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone must fail the call, not kill the process.
        ssize_t n = ::send(use.fd(), p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            if (use.closedMeanwhile()) throw SocketException("Socket was closed");
            m_lastError.store(code, std::memory_order_relaxed);
            throw SocketException(systemText(code).c_str());
        }
        p += n;
        left -= static_cast<size_t>(n);
        // Counted part by part, so bytes sent before a failure are included.
        m_bytesSent.fetch_add(n, std::memory_order_relaxed);
    }
}

// Runs twice when a connection attempt by host name fails, once in each connect, so closing again
// must do no harm.
void PlainSocketImpl::close() {
    m_fd.close();
    clearConnected();
}

void PlainSocketImpl::setOption(int id, int value) {
    if (id == kBindAddress) throw SocketException("Cannot re-bind socket");
    if (id == kTimeout) {
        if (value < 0) throw IllegalArgumentException("timeout < 0");
        // Used by read and accept, which poll for so long; 0 means no limit.
        m_timeout.store(value, std::memory_order_relaxed);
        return;
    }
    if (id != kTcpNoDelay && id != kKeepAlive && id != kLinger && id != kFlag) {
        throw SocketException(("unrecognized TCP option: " + std::to_string(id)).c_str());
    }
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    int on = value != 0 ? 1 : 0;
    switch (id) {
        case kTcpNoDelay:
            if (::setsockopt(use.fd(), tcpLevel(), TCP_NODELAY, &on, sizeof on) != 0)
                fail(errno, "setsockopt() TCP_NODELAY");
            break;
        case kKeepAlive:
            if (::setsockopt(use.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
                fail(errno, "setsockopt() SO_KEEPALIVE");
            break;
        case kLinger: {
            struct linger l;
            l.l_onoff = on;
            // 0 turns lingering off, 30 turns it on for 30 seconds. The seconds are cut to 16
            // bits, so 65535 is the longest.
            l.l_linger = on ? static_cast<uint16_t>(value) : 0;
            if (::setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
                fail(errno, "setsockopt() SO_LINGER");
            break;
        }
        case kFlag:
            m_flag.store(on, std::memory_order_relaxed);
            break;
    }
}

int PlainSocketImpl::getOption(int id) {
    if (id == kTimeout) return m_timeout.load(std::memory_order_relaxed);
    if (id == kFlag) return m_flag.load(std::memory_order_relaxed);
    if (id != kTcpNoDelay && id != kBindAddress && id != kLinger) throw SocketException("invalid option");
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    switch (id) {
        case kTcpNoDelay: {
            int on = 0;
            socklen_t len = sizeof on;
            if (::getsockopt(use.fd(), tcpLevel(), TCP_NODELAY, &on, &len) != 0)
                fail(errno, "getsockopt() TCP_NODELAY");
            return on != 0 ? 1 : 0;
        }
        case kBindAddress: {
            struct sockaddr_storage local;
            socklen_t len = sizeof local;
            if (::getsockname(use.fd(), reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
                fail(errno, "getsockopt() SO_BINDADDR");
            // -1 stands for a socket that is not IPv4 or for the wildcard address. Otherwise the
            // answer is in host order: bytes 10, 1, 2, 3 give 0x0A010203, or 167838211.
            if (local.ss_family != AF_INET) return -1;
            uint32_t v = ntohl(reinterpret_cast<struct sockaddr_in*>(&local)->sin_addr.s_addr);
            return v == 0 ? -1 : static_cast<int>(v);
        }
        default: {
            struct linger l;
            std::memset(&l, 0, sizeof l);
            socklen_t len = sizeof l;
            if (::getsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &l, &len) != 0)
                fail(errno, "getsockopt() SO_LINGER");
            // Lingering off answers 0, the same value that turns it off in setOption.
            return l.l_onoff ? l.l_linger : 0;
        }
    }
}
