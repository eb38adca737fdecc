/*
 * Accepts clients on a loopback port, opens a matching connection to the host for each and copies
 * bytes both ways while recording them. One acceptor thread adds a Link per connection to m_links,
 * and each Link gets a relay thread that uses its two sockets and finally closes them. Tests read
 * the records from their own threads, so m_mutex guards the list and each Link's mutex guards its
 * two byte vectors, taken in that order. A Link stays listed after its connection ends, so indices
 * and recorded bytes remain valid.
 */
#include "WireTap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zvtest {

namespace {

constexpr int kPollMs = 20;

// Binds to port 0 so that the kernel picks a free port, then reads the choice back through
// getsockname.
int listenOnLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("WireTap: socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("WireTap: bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Answers -1 instead of throwing, because it runs on the acceptor thread, where an uncaught
// exception would end the process.
int connectToLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may take only part of the data: if it takes 5000 of 8192 bytes, the loop goes on with the
// last 3192. MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

struct WireTap::Link {
    int client = -1;
    int host = -1;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<uint8_t> toClient;
    std::vector<uint8_t> toHost;
    std::thread thread;
};

WireTap::WireTap(int hostPort) : m_hostPort(hostPort) {
    m_listener = listenOnLoopback(m_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

WireTap::~WireTap() {
    m_stopping.store(true);
    // The acceptor is joined first: after that no Link can be added and every listed one has its
    // thread set, so the loop below misses none.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        links.swap(m_links);
    }
    for (const std::shared_ptr<Link>& link : links) {
        link->stop.store(true);
        if (link->thread.joinable()) link->thread.join();
    }
    ::close(m_listener);
}

void WireTap::acceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) continue;
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int host = connectToLoopback(m_hostPort);
        // Without a host the client is dropped and takes no index: if the first attempt fails and
        // the second succeeds, the second is connection 0.
        if (host < 0) {
            ::close(client);
            continue;
        }
        auto link = std::make_shared<Link>();
        link->client = client;
        link->host = host;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_links.push_back(link);
        }
        link->thread = std::thread([link] { relay(link); });
    }
}

void WireTap::relay(std::shared_ptr<Link> link) {
    uint8_t buffer[8192];
    bool open = true;
    while (open && !link->stop.load()) {
        pollfd p[2] = {{link->client, POLLIN, 0}, {link->host, POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0) continue;
        for (int side = 0; side < 2 && open; ++side) {
            // A hang-up is read as well, since data may still be queued before the end; recv
            // answers 0 once that is drained.
            if ((p[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const int from = side == 0 ? link->client : link->host;
            const int to = side == 0 ? link->host : link->client;
            ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            {
                // Recorded before it is forwarded, so a test that sees the receiver react already
                // finds the bytes here.
                std::lock_guard<std::mutex> guard(link->mutex);
                std::vector<uint8_t>& kept = side == 0 ? link->toHost : link->toClient;
                kept.insert(kept.end(), buffer, buffer + n);
            }
            if (!writeAll(to, buffer, static_cast<size_t>(n))) open = false;
        }
    }
    // Either end going away ends the other.
    ::shutdown(link->client, SHUT_RDWR);
    ::shutdown(link->host, SHUT_RDWR);
    ::close(link->client);
    ::close(link->host);
}

size_t WireTap::connectionCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_links.size();
}

// Answers a copy, as the relay may still be appending. An unknown index gives an empty vector,
// which lets waitFor start before the connection exists.
std::vector<uint8_t> WireTap::toClient(size_t connection) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (connection >= m_links.size()) return {};
    std::lock_guard<std::mutex> linkGuard(m_links[connection]->mutex);
    return m_links[connection]->toClient;
}

std::vector<uint8_t> WireTap::toHost(size_t connection) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (connection >= m_links.size()) return {};
    std::lock_guard<std::mutex> linkGuard(m_links[connection]->mutex);
    return m_links[connection]->toHost;
}

bool WireTap::waitFor(size_t connection, bool toClient, size_t count, uint32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The parameter hides the method of the same name, hence this->. The check comes before
        // the deadline test, so a timeout of 0 still looks once.
        if ((toClient ? this->toClient(connection) : toHost(connection)).size() >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool WireTap::waitToClient(size_t connection, size_t count, uint32_t timeoutMs) const {
    return waitFor(connection, true, count, timeoutMs);
}

bool WireTap::waitToHost(size_t connection, size_t count, uint32_t timeoutMs) const {
    return waitFor(connection, false, count, timeoutMs);
}

// Empties the records but keeps the Links, so connection 0 is still connection 0 afterwards.
void WireTap::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::shared_ptr<Link>& link : m_links) {
        std::lock_guard<std::mutex> linkGuard(link->mutex);
        link->toClient.clear();
        link->toHost.clear();
    }
}

}  // namespace zvtest
