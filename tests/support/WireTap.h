#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zvtest {

// A loopback relay between a client and a host that keeps every byte passing
// each way, so a test can check what went over the wire byte for byte. Each
// connection the client opens to port() is relayed to the host's port on a
// connection of its own.
//
//   WireTap tap(host.port());
//   client->connect(L"127.0.0.1", tap.port(), negotiator);
//   tap.clear();
//   ...                                   // one exchange
//   EXPECT_EQ(tap.toClient(0), hexBytes("02 00 00 00 04 A2 02 00 03"));
class WireTap {
public:
    explicit WireTap(int hostPort);
    // Closes every relayed connection and the listening socket.
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    int port() const { return m_port; }
    // Connections relayed so far.
    size_t connectionCount() const;
    // What the host (the client) sent on the connection since the last clear.
    std::vector<uint8_t> toClient(size_t connection) const;
    std::vector<uint8_t> toHost(size_t connection) const;
    // Waits until at least count bytes went towards the client (the host) on the
    // connection since the last clear; false when timeoutMs passed first.
    bool waitToClient(size_t connection, size_t count, uint32_t timeoutMs) const;
    bool waitToHost(size_t connection, size_t count, uint32_t timeoutMs) const;
    void clear();

private:
    struct Link;

    void acceptLoop();
    static void relay(std::shared_ptr<Link> link);
    bool waitFor(size_t connection, bool toClient, size_t count, uint32_t timeoutMs) const;

    int m_listener = -1;
    int m_port = 0;
    int m_hostPort;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Link>> m_links;
    std::thread m_acceptor;
};

}  // namespace zvtest
