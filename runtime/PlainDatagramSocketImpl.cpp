/*
 * Carries UDP datagrams over a BSD socket. create hands a fresh descriptor to m_fd, and operations
 * that need it first take a Use, whose false value is reported as a closed socket. Receiving and
 * peeking go through waitForData, which applies the timeout, before they make the system call.
 * When a send, wait or receive fails, errno is saved and the Use is asked whether another thread
 * closed the socket meanwhile, since that outranks the system's own error. The packet's length is
 * the size going in and the byte count coming out.
 */
#include "PlainDatagramSocketImpl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "DatagramPacket.h"
#include "PlainSocketImpl.h"
#include "Throwable.h"
#include "ZV_InetAddress.h"

namespace {

void checkPacket(const DatagramPacket* packet) {
    if (!packet) throw NullPointerException("packet == NULL");
    if (!packet->getData()) throw NullPointerException("packet->buf == NULL");
}

// A negative length counts as no room: cast directly, -1 would become the largest size_t and let
// the system write far past the buffer.
size_t roomOf(const DatagramPacket* packet) {
    return packet->getLength() > 0 ? static_cast<size_t>(packet->getLength()) : 0;
}

// The constructor takes an addrinfo, so one is built around sin; the const_cast is needed only
// because ai_addr is not a pointer to const.
ZV_InetAddress fromIPv4(const struct sockaddr_in& sin) {
    struct addrinfo info;
    std::memset(&info, 0, sizeof info);
    info.ai_family = AF_INET;
    info.ai_addrlen = sizeof sin;
    info.ai_addr = reinterpret_cast<struct sockaddr*>(const_cast<struct sockaddr_in*>(&sin));
    return ZV_InetAddress(&info);
}

// Peeks at the next datagram's first byte to learn its sender (a longer datagram is
// no failure); from is cleared first, so a sender of another family leaves it empty.
void peekSender(SocketDescriptor::Use& use, struct sockaddr* from, socklen_t size) {
    std::memset(from, 0, size);
    socklen_t len = size;
    uint8_t b;
    ssize_t n;
    do {
        // MSG_PEEK leaves the datagram queued, so the next receive can still take it.
        n = ::recvfrom(use.fd(), &b, 1, MSG_PEEK, from, &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EMSGSIZE) {
        int code = errno;
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        PlainSocketImpl::throwSocketError(code, "Datagram receive failed");
    }
}

}  // namespace

PlainDatagramSocketImpl::PlainDatagramSocketImpl() = default;

PlainDatagramSocketImpl::~PlainDatagramSocketImpl() = default;

void PlainDatagramSocketImpl::create() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) PlainSocketImpl::throwSocketError(errno, "Socket creation failed");
    // Broadcast sends need this option; its result is ignored, so a refusal does not fail create.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    m_fd.adopt(fd);
}

void PlainDatagramSocketImpl::setOption(int id, int value) {
    switch (id) {
        case kReuseAddress: {
            SocketDescriptor::Use use(m_fd);
            if (!use) throw SocketException("Socket closed");
            if (::setsockopt(use.fd(), SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0)
                PlainSocketImpl::throwSocketError(errno, "setsockopt() SO_REUSEADDR");
            return;
        }
        case kTimeout:
            if (value < 0) throw IllegalArgumentException("timeout < 0");
            // The timeout is kept here, not in the kernel; waitForData reads it at the start of
            // each wait, so a change does not affect one already running.
            m_timeout.store(value, std::memory_order_relaxed);
            return;
        // The address is fixed by bind and can only be read, through getOption.
        case kBindAddress:
            throw SocketException("Cannot re-bind socket");
        default:
            throw SocketException(("invalid option: " + std::to_string(id)).c_str());
    }
}

int PlainDatagramSocketImpl::getOption(int id) {
    if (id == kTimeout) return m_timeout.load(std::memory_order_relaxed);
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    if (id != kBindAddress) throw SocketException("invalid DatagramSocket option");
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    socklen_t len = sizeof local;
    if (::getsockname(use.fd(), reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
        PlainSocketImpl::throwSocketError(errno, "getsockopt() SO_BINDADDR");
    // Host byte order, the first address byte highest: bytes 10, 1, 2, 3 give 0x0A010203, and a
    // first byte of 128 or more gives a negative int.
    return static_cast<int>(ntohl(local.sin_addr.s_addr));
}

void PlainDatagramSocketImpl::bind(int port, const ZV_InetAddress& address) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    if (address.getFamily() == AF_INET) {
        bindIPv4(use.fd(), port, address);
    } else if (address.getFamily() == AF_INET6) {
        bindIPv6(use.fd(), port, address);
    } else {
        throw SocketException("family");
    }
    // Read back because port 0 lets the system choose: m_localPort then holds the port really
    // assigned.
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    if (::getsockname(use.fd(), reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
        PlainSocketImpl::throwSocketError(errno, "getsockname");
    if (local.ss_family == AF_INET)
        m_localPort = ntohs(reinterpret_cast<struct sockaddr_in*>(&local)->sin_port);
    else if (local.ss_family == AF_INET6)
        m_localPort = ntohs(reinterpret_cast<struct sockaddr_in6*>(&local)->sin6_port);
}

void PlainDatagramSocketImpl::bindIPv4(int fd, int port, const ZV_InetAddress& address) {
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    // getIntAddress is already in network byte order, so unlike the port it is not swapped.
    sin.sin_addr.s_addr = address.getIntAddress();
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) != 0)
        PlainSocketImpl::throwSocketError(errno, "Cannot bind");
}

void PlainDatagramSocketImpl::bindIPv6(int fd, int port, const ZV_InetAddress& address) {
    // The copy below reads 16 bytes, so a shorter address must be refused first.
    if (address.getAddressLength() < 16) throw SocketException("invalid address");
    struct sockaddr_in6 sin6;
    std::memset(&sin6, 0, sizeof sin6);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sin6.sin6_addr, address.getAddress(), 16);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sin6), sizeof sin6) != 0)
        PlainSocketImpl::throwSocketError(errno, "Cannot bind");
}

void PlainDatagramSocketImpl::send(DatagramPacket* packet) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    checkPacket(packet);
    ZV_InetAddress peer = packet->getAddress();
    // The wildcard address names no peer, so it is treated as an address that was not set.
    if (peer.isAnyLocalAddress())
        throw NullPointerException("packet->address == ZV_InetAddress::anyLocalAddress");

    struct sockaddr_storage sa;
    std::memset(&sa, 0, sizeof sa);
    // Set per family, as the system expects the size of the actual structure and not of
    // sockaddr_storage.
    socklen_t length;
    if (peer.getFamily() == AF_INET) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(&sa);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(packet->getPort()));
        sin->sin_addr.s_addr = peer.getIntAddress();
        length = sizeof *sin;
    } else if (peer.getFamily() == AF_INET6) {
        if (peer.getAddressLength() < 16) throw SocketException("invalid address");
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&sa);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(packet->getPort()));
        std::memcpy(&sin6->sin6_addr, peer.getAddress(), 16);
        length = sizeof *sin6;
    } else {
        throw SocketException("family");
    }
    ssize_t n;
    do {
        n = ::sendto(use.fd(), packet->getData(), roomOf(packet), MSG_NOSIGNAL,
                     reinterpret_cast<struct sockaddr*>(&sa), length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // After a failure the packet reports 0 bytes sent; errno is saved first, before the calls
        // below can change it.
        int code = errno;
        packet->setLength(0);
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        PlainSocketImpl::throwSocketError(code, "Datagram send failed");
    }
    packet->setLength(static_cast<int>(n));
}

void PlainDatagramSocketImpl::waitForData(SocketDescriptor::Use& use, const char* fallback) {
    int timeout = m_timeout.load(std::memory_order_relaxed);
    // Zero means no limit: the system call that follows blocks by itself.
    if (timeout <= 0) return;
    int rc = PlainSocketImpl::waitReadable(use.fd(), timeout);
    if (rc < 0) {
        int code = errno;
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        PlainSocketImpl::throwSocketError(code, fallback);
    }
    if (rc == 0) throw InterruptedIOException("Receive timed out");
}

void PlainDatagramSocketImpl::receive(DatagramPacket* packet) {
    checkPacket(packet);
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    waitForData(use, "Receive failed");
    struct sockaddr_in from;
    ssize_t n;
    for (;;) {
        std::memset(&from, 0, sizeof from);
        socklen_t len = sizeof from;
        n = ::recvfrom(use.fd(), packet->getData(), roomOf(packet), 0,
                       reinterpret_cast<struct sockaddr*>(&from), &len);
        if (n >= 0 || errno != EINTR) break;
    }
    // A datagram larger than the buffer fills it; the rest is dropped by the system.
    if (n < 0 && errno == EMSGSIZE) n = static_cast<ssize_t>(roomOf(packet));
    if (n < 0) {
        int code = errno;
        if (use.closedMeanwhile()) throw SocketException("Socket was closed");
        PlainSocketImpl::throwSocketError(code, "Receive failed");
    }
    // An empty datagram is valid and also gives 0, so 0 means closure only when the socket was
    // closed during the call.
    if (n == 0 && use.closedMeanwhile()) throw SocketException("Socket was closed");
    packet->setPort(ntohs(from.sin_port));
    // With room for 1024 bytes and a datagram of 100, the length becomes 100; a reused packet
    // needs its length set again to offer the full room.
    packet->setLength(static_cast<int>(n));
    packet->setAddress(fromIPv4(from));
}

int PlainDatagramSocketImpl::peek(ZV_InetAddress* address) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    waitForData(use, "Datagram receive failed");
    // The family already held in address picks the variant; a null address goes to the IPv4 one,
    // which accepts it.
    if (address && address->getFamily() == AF_INET6) return peekIPv6(use, address);
    return peekIPv4(use, address);
}

int PlainDatagramSocketImpl::peekIPv4(SocketDescriptor::Use& use, ZV_InetAddress* address) {
    struct sockaddr_in from;
    peekSender(use, reinterpret_cast<struct sockaddr*>(&from), sizeof from);
    if (from.sin_family == AF_INET && address) *address = fromIPv4(from);
    // 0 when the sender was not filled in, since peekSender cleared the structure.
    return ntohs(from.sin_port);
}

int PlainDatagramSocketImpl::peekIPv6(SocketDescriptor::Use& use, ZV_InetAddress* address) {
    // Large enough for an IPv4 sender as well, so the family found decides how it is read. address
    // is not null here: peek sends null to peekIPv4.
    struct sockaddr_in6 from;
    peekSender(use, reinterpret_cast<struct sockaddr*>(&from), sizeof from);
    if (from.sin6_family == AF_INET6) {
        uint8_t bytes[16];
        std::memcpy(bytes, &from.sin6_addr, 16);
        *address = ZV_InetAddress(bytes);
    } else if (from.sin6_family == AF_INET) {
        *address = fromIPv4(*reinterpret_cast<struct sockaddr_in*>(&from));
    }
    // The port lies at the same offset in sockaddr_in and sockaddr_in6, so this holds for an IPv4
    // sender too.
    return ntohs(from.sin6_port);
}

void PlainDatagramSocketImpl::setTimeToLive(int ttl) {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    unsigned char value = static_cast<unsigned char>(ttl);
    // Governs multicast datagrams only; unicast ones keep the socket's ordinary time-to-live.
    if (::setsockopt(use.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) != 0)
        PlainSocketImpl::throwSocketError(errno, "set ttl failed");
}

int PlainDatagramSocketImpl::getTimeToLive() {
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    unsigned char value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(use.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &value, &len) != 0)
        PlainSocketImpl::throwSocketError(errno, "get ttl failed");
    return value;
}

void PlainDatagramSocketImpl::changeMembership(const ZV_InetAddress& group, bool join) {
    if (group.isAnyLocalAddress()) throw NullPointerException("NULL multicast address");
    // Turned to host order so that the range test works on the number: 0xE0000000 to 0xEFFFFFFF
    // means a first byte of 224 to 239.
    uint32_t value = ntohl(group.getIntAddress());
    if (group.getFamily() != AF_INET || value < 0xE0000000u || value > 0xEFFFFFFFu)
        throw SocketException("not a multicast address multicast");
    SocketDescriptor::Use use(m_fd);
    if (!use) throw SocketException("Socket closed");
    struct ip_mreq request;
    std::memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = group.getIntAddress();
    // Leaves the choice of network interface to the system, for join and leave alike.
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(use.fd(), IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                     sizeof request) != 0)
        PlainSocketImpl::throwSocketError(errno,
                                          join ? "multicast join failed" : "multicast leave group failed");
}

void PlainDatagramSocketImpl::join(const ZV_InetAddress& group) { changeMembership(group, true); }

void PlainDatagramSocketImpl::leave(const ZV_InetAddress& group) { changeMembership(group, false); }

// Sends and receives still running in other threads learn of this through closedMeanwhile and
// throw "Socket was closed".
void PlainDatagramSocketImpl::close() { m_fd.close(); }
