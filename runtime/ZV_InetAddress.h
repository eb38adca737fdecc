#pragma once

#include <cstdint>
#include <vector>

#include "UTL_String.h"

struct addrinfo;

// IPv4 or IPv6 host address: the raw bytes in network order plus name and numeric
// texts computed on demand and cached. Used by one thread at a time, or shared
// read-only once its caches are filled.
class ZV_InetAddress {
public:
    // The unset value: AF_INET6, length 16, every byte 0xFF, IPv4 value all ones.
    ZV_InetAddress();
    // IPv4 value in network byte order, as stored in a socket address.
    explicit ZV_InetAddress(uint32_t ipv4NetworkOrder);
    // Sixteen bytes of an IPv6 address in network order.
    explicit ZV_InetAddress(const uint8_t (&bytes)[16]);
    // Resolves the name (null or empty: "localhost"); the first result is taken.
    // Throws UnknownHostException with the name when it does not resolve.
    explicit ZV_InetAddress(const char* hostName);
    explicit ZV_InetAddress(const struct addrinfo* info);
    // As the narrow form; an empty text means "localhost".
    explicit ZV_InetAddress(const UTL_String& hostText);

    ZV_InetAddress(const ZV_InetAddress& other) = default;
    ZV_InetAddress& operator=(const ZV_InetAddress& other) = default;
    virtual ~ZV_InetAddress();

    // Numeric text, computed once; empty when the lookup failed.
    virtual UTL_String getHostAddress() const;
    virtual bool isLoopbackAddress() const;
    // The wildcard address (0.0.0.0 or ::) or the unset value.
    virtual bool isAnyLocalAddress() const;
    virtual const uint8_t* getAddress() const { return m_address; }
    virtual int getAddressLength() const { return m_addressLength; }
    virtual uint32_t getIntAddress() const { return m_ipv4; }
    virtual bool equals(const ZV_InetAddress& other) const;
    virtual bool operator==(const ZV_InetAddress& other) const { return equals(other); }
    virtual bool operator!=(const ZV_InetAddress& other) const { return !equals(other); }
    virtual int getFamily() const { return m_family; }
    // Back to the unset value; the cached texts stay.
    virtual void setAllOnes();
    virtual void setFromAddrInfo(const struct addrinfo* info);
    // Reverse lookup with getnameinfo flags; out is left alone on failure.
    virtual void lookupName(UTL_String& out, int flags) const;

    // Name from a reverse lookup that insists on a name, and that name without its
    // domain; cached, empty when the lookup fails.
    UTL_String getHostName() const;
    UTL_String getShortHostName() const;

    // Copies family, length, bytes and IPv4 value; the cached texts are not copied.
    void setAddress(const ZV_InetAddress& other);

    // The address of the local host name ("localhost" when it cannot be read).
    static ZV_InetAddress getLocalHost();

    // Every address the name resolves to, in the resolver's order (empty name:
    // "localhost"), followed by those of "localhost" when addLocalHost is set and the
    // name is not empty. Throws UnknownHostException when a query fails.
    static std::vector<ZV_InetAddress> getAllByName(const char* name, bool addLocalHost = false);

    // 0.0.0.0; sockets bind to it when no local address is given.
    static const ZV_InetAddress anyLocalAddress;

private:
    int m_family;
    mutable UTL_String m_hostName;
    mutable UTL_String m_shortHostName;
    mutable UTL_String m_hostAddressString;
    uint8_t m_address[16];
    int m_addressLength;
    uint32_t m_ipv4;
};
