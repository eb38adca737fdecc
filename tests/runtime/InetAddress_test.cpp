/*
 * Pins down how an address object behaves for each way of building it: unset, from an IPv4 number,
 * from 16 raw bytes, from text and from a resolver record. A table compares family, length, raw
 * bytes, IPv4 number, classification and printed form, and further tests cover equality, cached
 * text and name lookup. The lookups use numeric text, localhost, a malformed name and the
 * machine's own name. Failure to resolve is reported by an UnknownHostException whose message is
 * the name.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "Throwable.h"
#include "ZV_InetAddress.h"

namespace {

// Writes two digits for each byte, high half first: 127, 0, 0, 1 becomes 7f000001.
std::string hex(const uint8_t* p, int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kMapped127[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
const uint8_t kAny6[16] = {};

struct Expect {
    const char* name;
    ZV_InetAddress address;
    int family;
    // Also decides how many bytes the check turns into hex, so it must not exceed what getAddress
    // provides.
    int length;
    const char* bytes;  // hex of the first `length` bytes
    uint32_t ipv4;      // network order
    bool loopback;
    bool any;
    const char* numeric;
};

TEST(InetAddress, ConstructionForms) {
    // An IPv4 address built from a number keeps its value only in the integer: its length stays 16
    // and its bytes all ones. Built from text, it has length 4 and real bytes. IPv6 addresses
    // answer all ones as their IPv4 number, and an unset address counts as any-local. The vector
    // copies its elements out of the initializer list, so the checks also show that copies keep
    // these properties.
    const std::vector<Expect> cases = {
        {"unset", ZV_InetAddress(), AF_INET6, 16, "ffffffffffffffffffffffffffffffff", 0xFFFFFFFFu, false,
         true, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"ipv4 value", ZV_InetAddress(htonl(INADDR_LOOPBACK)), AF_INET, 16,
         "ffffffffffffffffffffffffffffffff", htonl(INADDR_LOOPBACK), true, false, "127.0.0.1"},
        {"any local", ZV_InetAddress::anyLocalAddress, AF_INET, 16, "ffffffffffffffffffffffffffffffff", 0,
         false, true, "0.0.0.0"},
        {"ipv6 bytes", ZV_InetAddress(kLoopback6), AF_INET6, 16, "00000000000000000000000000000001",
         0xFFFFFFFFu, true, false, "::1"},
        {"ipv6 any", ZV_InetAddress(kAny6), AF_INET6, 16, "00000000000000000000000000000000", 0xFFFFFFFFu,
         false, true, "::"},
        {"numeric text v4", ZV_InetAddress(UTL_String("127.0.0.1")), AF_INET, 4, "7f000001",
         htonl(INADDR_LOOPBACK), true, false, "127.0.0.1"},
        {"numeric name v4", ZV_InetAddress("10.1.2.3"), AF_INET, 4, "0a010203", htonl(0x0A010203), false,
         false, "10.1.2.3"},
        {"numeric text v6", ZV_InetAddress(UTL_String("::1")), AF_INET6, 16,
         "00000000000000000000000000000001", 0xFFFFFFFFu, true, false, "::1"},
        {"resolved wildcard", ZV_InetAddress("0.0.0.0"), AF_INET, 4, "00000000", 0, false, true, "0.0.0.0"},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.address.getFamily(), c.family);
        EXPECT_EQ(c.address.getAddressLength(), c.length);
        EXPECT_EQ(hex(c.address.getAddress(), c.length), c.bytes);
        EXPECT_EQ(c.address.getIntAddress(), c.ipv4);
        EXPECT_EQ(c.address.isLoopbackAddress(), c.loopback);
        EXPECT_EQ(c.address.isAnyLocalAddress(), c.any);
        EXPECT_STREQ(c.address.getHostAddress().getChars(), c.numeric);
    }
}

TEST(InetAddress, EmptyHostTextIsLocalhost) {
    ZV_InetAddress empty{UTL_String("")};
    ZV_InetAddress local{UTL_String("localhost")};
    EXPECT_TRUE(empty.isLoopbackAddress());
    EXPECT_TRUE(empty.equals(local));
    // The cast picks the const char* constructor; a bare nullptr would fit the other pointer
    // constructors equally well.
    ZV_InetAddress none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.isLoopbackAddress());
}

TEST(InetAddress, UnresolvableNamesThrow) {
    // An empty label is refused by the resolver itself, so no name server is asked.
    const char* bad = "bad..name";
    try {
        ZV_InetAddress a(bad);
        // Reached only if the constructor did not throw. FAIL returns from the test, so the later
        // forms are then not tried.
        FAIL() << "narrow form resolved";
    } catch (const UnknownHostException& e) {
        EXPECT_STREQ(e.getMessage(), bad);
    }
    try {
        // The braces matter: with parentheses this line would declare a function named a taking a
        // parameter named bad, and nothing would be constructed.
        ZV_InetAddress a{UTL_String(bad)};
        FAIL() << "text form resolved";
    } catch (const UnknownHostException& e) {
        EXPECT_STREQ(e.getMessage(), bad);
    }
    try {
        ZV_InetAddress::getAllByName(bad);
        FAIL() << "getAllByName resolved";
    } catch (const UnknownHostException& e) {
        EXPECT_STREQ(e.getMessage(), bad);
    }
}

TEST(InetAddress, Equality) {
    // Loopback built from a number equals loopback built from text, although their lengths and raw
    // bytes differ, so IPv4 equality cannot be a plain byte comparison. An IPv4 address and its
    // mapped IPv6 form stay different.
    struct Case {
        const char* name;
        ZV_InetAddress a, b;
        bool equal;
    } cases[] = {
        {"same v4", ZV_InetAddress(htonl(INADDR_LOOPBACK)), ZV_InetAddress("127.0.0.1"), true},
        {"other v4", ZV_InetAddress(htonl(INADDR_LOOPBACK)), ZV_InetAddress("127.0.0.2"), false},
        {"v4 and mapped v6", ZV_InetAddress("127.0.0.1"), ZV_InetAddress(kMapped127), false},
        {"same v6", ZV_InetAddress(kLoopback6), ZV_InetAddress("::1"), true},
        {"other v6", ZV_InetAddress(kLoopback6), ZV_InetAddress(kAny6), false},
        {"unset and unset", ZV_InetAddress(), ZV_InetAddress(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.equals(c.b), c.equal);
        // Asked both ways round, since the two sides may have been built differently and equality
        // must be symmetric.
        EXPECT_EQ(c.b.equals(c.a), c.equal);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(InetAddress, CachesSurviveSetAllOnesButAreNotCopiedBySetAddress) {
    ZV_InetAddress a("127.0.0.1");
    // Asking for the text before setAllOnes makes sure there is a cached value that can outlive
    // the change.
    EXPECT_STREQ(a.getHostAddress().getChars(), "127.0.0.1");
    a.setAllOnes();
    EXPECT_EQ(a.getFamily(), AF_INET6);
    EXPECT_TRUE(a.isAnyLocalAddress());
    // The text no longer matches the address, which by now reports AF_INET6 and any-local. Code
    // that reuses an object after setAllOnes must not take its text as current.
    EXPECT_STREQ(a.getHostAddress().getChars(), "127.0.0.1");

    ZV_InetAddress b(kLoopback6);
    b.setAddress(ZV_InetAddress("10.0.0.7"));
    EXPECT_EQ(b.getFamily(), AF_INET);
    EXPECT_EQ(b.getAddressLength(), 4);
    // The text of b was not asked for before setAddress, so this covers an object whose old text
    // was never handed out.
    EXPECT_STREQ(b.getHostAddress().getChars(), "10.0.0.7");
}

TEST(InetAddress, FromResolverRecord) {
    struct sockaddr_in6 sin6;
    std::memset(&sin6, 0, sizeof sin6);
    sin6.sin6_family = AF_INET6;
    std::memcpy(&sin6.sin6_addr, kLoopback6, 16);
    struct addrinfo info;
    std::memset(&info, 0, sizeof info);
    info.ai_family = AF_INET6;
    info.ai_addrlen = sizeof sin6;
    // The record only points at sin6, so sin6 has to live as long as the record is in use.
    info.ai_addr = reinterpret_cast<struct sockaddr*>(&sin6);
    ZV_InetAddress a(&info);
    EXPECT_EQ(a.getFamily(), AF_INET6);
    EXPECT_TRUE(a.isLoopbackAddress());

    // Another family changes nothing.
    info.ai_family = AF_UNIX;
    // The record still points at the loopback bytes, so equality with an unset address shows that
    // the family alone decides whether they are read.
    ZV_InetAddress b(&info);
    EXPECT_TRUE(b.equals(ZV_InetAddress()));
}

TEST(InetAddress, AllAddressesOfLocalhost) {
    std::vector<ZV_InetAddress> one = ZV_InetAddress::getAllByName("localhost");
    ASSERT_FALSE(one.empty());
    for (const ZV_InetAddress& a : one) EXPECT_TRUE(a.isLoopbackAddress());
    std::vector<ZV_InetAddress> both = ZV_InetAddress::getAllByName("127.0.0.1", true);
    // With true, the addresses of localhost are added to those of the name. If localhost has two
    // addresses, the numeric name gives 1 + 2 = 3.
    EXPECT_EQ(both.size(), 1 + one.size());
    // An empty name already means localhost, so its addresses must not be listed twice.
    EXPECT_EQ(ZV_InetAddress::getAllByName("", true).size(), one.size());
}

TEST(InetAddress, LocalHostResolves) {
    ZV_InetAddress local;
    try {
        local = ZV_InetAddress::getLocalHost();
    } catch (const UnknownHostException&) {
        // The outcome depends on the machine's configuration, so an unknown host name skips the
        // test rather than failing it. For the same reason only the family and a non-empty text
        // are checked below.
        GTEST_SKIP() << "this machine's host name does not resolve";
    }
    EXPECT_TRUE(local.getFamily() == AF_INET || local.getFamily() == AF_INET6);
    EXPECT_FALSE(local.getHostAddress().isEmpty());
}

}  // namespace
