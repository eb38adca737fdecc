/*
 * Turns host names and socket addresses into one address value, and that value back into text. The
 * constructors here start from the unset value of setAllOnes and overwrite the parts they know, so
 * a source with nothing usable leaves that value rather than stray bytes. Forward lookups run
 * through AddrInfoList::query and then setFromAddrInfo; reverse lookups run through lookupName,
 * whose results the const getters cache in mutable strings. For AF_INET the number in m_ipv4
 * decides comparisons and lookups, for AF_INET6 the bytes in m_address do.
 */
#include "ZV_InetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Throwable.h"

namespace {

// Owns a resolver result list.
class AddrInfoList {
public:
    AddrInfoList() = default;
    ~AddrInfoList() {
        if (m_list) freeaddrinfo(m_list);
    }
    // Copying is off because two owners would free the same list twice.
    AddrInfoList(const AddrInfoList&) = delete;
    AddrInfoList& operator=(const AddrInfoList&) = delete;

    // Forward query with the hints every lookup of the runtime uses.
    bool query(const char* name) {
        struct addrinfo hints;
        // The resolver requires the hint fields that are not used to be zero. Naming TCP keeps it
        // from repeating an address for each socket type. Query once per object: a second call
        // would overwrite m_list without freeing it.
        std::memset(&hints, 0, sizeof hints);
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        hints.ai_protocol = IPPROTO_TCP;
        return getaddrinfo(name, nullptr, &hints, &m_list) == 0 && m_list != nullptr;
    }
    const struct addrinfo* first() const { return m_list; }

private:
    struct addrinfo* m_list = nullptr;
};

const char* nameOrLocalhost(const char* name) { return (name && *name) ? name : "localhost"; }

void appendAll(std::vector<ZV_InetAddress>& out, const char* name) {
    AddrInfoList list;
    if (!list.query(name)) throw UnknownHostException(name);
    for (const struct addrinfo* p = list.first(); p; p = p->ai_next) {
        if (p->ai_family == AF_INET || p->ai_family == AF_INET6) out.emplace_back(p);
    }
    // Both callers pass in an empty vector, so an empty one here means that this query gave no
    // IPv4 or IPv6 entry.
    if (out.empty()) throw UnknownHostException(name);
}

}  // namespace

// The cast selects the IPv4 constructor; a plain 0 would also convert to a pointer and make the
// call ambiguous.
const ZV_InetAddress ZV_InetAddress::anyLocalAddress(static_cast<uint32_t>(0));

ZV_InetAddress::ZV_InetAddress() { setAllOnes(); }

ZV_InetAddress::ZV_InetAddress(uint32_t ipv4NetworkOrder) {
    // The bytes and the length keep the unset pattern, so an address built this way has to be read
    // through m_ipv4.
    setAllOnes();
    m_family = AF_INET;
    m_ipv4 = ipv4NetworkOrder;
}

ZV_InetAddress::ZV_InetAddress(const uint8_t (&bytes)[16]) {
    setAllOnes();
    std::memcpy(m_address, bytes, sizeof m_address);
}

ZV_InetAddress::ZV_InetAddress(const char* hostName) {
    setAllOnes();
    const char* name = nameOrLocalhost(hostName);
    AddrInfoList list;
    if (!list.query(name)) throw UnknownHostException(name);
    setFromAddrInfo(list.first());
}

ZV_InetAddress::ZV_InetAddress(const struct addrinfo* info) {
    setAllOnes();
    setFromAddrInfo(info);
}

ZV_InetAddress::ZV_InetAddress(const UTL_String& hostText) : ZV_InetAddress(hostText.getChars()) {}

ZV_InetAddress::~ZV_InetAddress() = default;

void ZV_InetAddress::setAllOnes() {
    m_family = AF_INET6;
    m_addressLength = 16;
    std::memset(m_address, 0xFF, sizeof m_address);
    m_ipv4 = 0xFFFFFFFFu;
}

// A null entry, another family or a socket address too short for its family changes nothing. IPv4
// fills both m_ipv4 and the first four bytes; IPv6 leaves m_ipv4 as it was.
void ZV_InetAddress::setFromAddrInfo(const struct addrinfo* info) {
    if (!info || !info->ai_addr) return;
    if (info->ai_family == AF_INET && info->ai_addrlen >= sizeof(struct sockaddr_in)) {
        const auto* sin = reinterpret_cast<const struct sockaddr_in*>(info->ai_addr);
        m_family = AF_INET;
        m_addressLength = 4;
        m_ipv4 = sin->sin_addr.s_addr;
        std::memcpy(m_address, &sin->sin_addr, 4);
    } else if (info->ai_family == AF_INET6 && info->ai_addrlen >= sizeof(struct sockaddr_in6)) {
        const auto* sin6 = reinterpret_cast<const struct sockaddr_in6*>(info->ai_addr);
        m_family = AF_INET6;
        m_addressLength = 16;
        std::memcpy(m_address, &sin6->sin6_addr, 16);
    }
}

void ZV_InetAddress::lookupName(UTL_String& out, int flags) const {
    struct sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    socklen_t length;
    if (m_family == AF_INET) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(&storage);
        sin->sin_family = AF_INET;
        // m_ipv4 is already in network order, so it goes in without htonl.
        sin->sin_addr.s_addr = m_ipv4;
        length = sizeof(struct sockaddr_in);
    } else if (m_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
        sin6->sin6_family = AF_INET6;
        std::memcpy(&sin6->sin6_addr, m_address, 16);
        length = sizeof(struct sockaddr_in6);
    } else {
        return;
    }
    char host[1025];
    // No service name is wanted, hence the null and 0. On failure the getter's cache stays empty,
    // so its next call repeats the lookup.
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    flags) == 0) {
        host[sizeof host - 1] = '\0';
        out = UTL_String(host);
    }
}

UTL_String ZV_InetAddress::getHostAddress() const {
    if (m_hostAddressString.isEmpty()) lookupName(m_hostAddressString, NI_NUMERICHOST);
    return m_hostAddressString;
}

UTL_String ZV_InetAddress::getHostName() const {
    if (m_hostName.isEmpty()) lookupName(m_hostName, NI_NAMEREQD);
    return m_hostName;
}

UTL_String ZV_InetAddress::getShortHostName() const {
    // Without NI_NAMEREQD, getnameinfo falls back to the numeric text when it finds no name.
    if (m_shortHostName.isEmpty()) lookupName(m_shortHostName, NI_NOFQDN);
    return m_shortHostName;
}

bool ZV_InetAddress::isLoopbackAddress() const {
    if (m_family == AF_INET) return m_ipv4 == htonl(INADDR_LOOPBACK);
    if (m_family == AF_INET6) {
        for (int i = 0; i < 15; ++i)
            if (m_address[i] != 0) return false;
        return m_address[15] == 1;
    }
    return true;
}

bool ZV_InetAddress::isAnyLocalAddress() const {
    // An IPv4 address keeps its value apart from the bytes, so it is judged by the
    // value; the unset value (all bytes 0xFF) counts as "any" as well.
    if (m_family == AF_INET) return m_ipv4 == 0;
    bool allOnes = true, allZero = true;
    for (int i = 0; i < m_addressLength && i < 16; ++i) {
        if (m_address[i] != 0xFF) allOnes = false;
        if (m_address[i] != 0) allZero = false;
    }
    return allOnes || (m_family == AF_INET6 && allZero);
}

// Compares within one family and ignores the cached names. An IPv4 address never equals its
// IPv6-mapped form.
bool ZV_InetAddress::equals(const ZV_InetAddress& other) const {
    if (m_family == AF_INET && other.getFamily() == AF_INET) return m_ipv4 == other.getIntAddress();
    if (m_family == AF_INET6 && other.getFamily() == AF_INET6) {
        int n = m_addressLength;
        if (n != other.getAddressLength() || n < 0 || n > 16) return false;
        return std::memcmp(m_address, other.getAddress(), static_cast<size_t>(n)) == 0;
    }
    return false;
}

void ZV_InetAddress::setAddress(const ZV_InetAddress& other) {
    m_family = other.getFamily();
    int n = other.getAddressLength();
    m_addressLength = (n >= 0 && n <= 16) ? n : 16;
    std::memcpy(m_address, other.getAddress(), sizeof m_address);
    m_ipv4 = other.getIntAddress();
}

ZV_InetAddress ZV_InetAddress::getLocalHost() {
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        std::strcpy(name, "localhost");
    } else {
        // gethostname may leave a truncated name without a terminator.
        name[sizeof name - 1] = '\0';
    }
    // Throws UnknownHostException when the machine's own name does not resolve.
    return ZV_InetAddress(UTL_String(name));
}

std::vector<ZV_InetAddress> ZV_InetAddress::getAllByName(const char* name, bool addLocalHost) {
    std::vector<ZV_InetAddress> out;
    appendAll(out, nameOrLocalhost(name));
    // Tests the caller's name, not the substituted one: a null name has already given the
    // addresses of "localhost", which would otherwise appear twice.
    if (addLocalHost && name && *name) {
        // A separate vector lets the empty check in appendAll judge this query alone.
        std::vector<ZV_InetAddress> local;
        appendAll(local, "localhost");
        out.insert(out.end(), local.begin(), local.end());
    }
    return out;
}
