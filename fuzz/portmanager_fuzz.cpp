// Datagrams from anyone on the port: each input is one datagram sent over
// loopback to a running port manager, whose handler reads what the bytes say
// (compact integers, texts, booleans, raw bytes) as a handler of the system's
// datagrams does. The manager's receive loop must cut, deliver and survive
// every datagram, however its contents fail to read.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "CS_InputStream.h"
#include "CS_OutputStream.h"
#include "CS_PortManager.h"
#include "DatagramPacket.h"
#include "DatagramSocket.h"
#include "Throwable.h"
#include "ZV_InetAddress.h"

namespace {

const ZV_InetAddress kLoopback(htonl(INADDR_LOOPBACK));

class Reader : public CS_PortManager {
public:
    ~Reader() override {
        requestStop();
        join();
    }
    // Waits until the handler has seen count datagrams in all.
    void waitFor(uint64_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(2), [&] { return m_handled >= count; });
    }

protected:
    void handle(CS_InputStream& in, DatagramPacket& packet) override {
        struct Count {
            Reader& r;
            ~Count() {
                {
                    std::lock_guard<std::mutex> guard(r.m_lock);
                    ++r.m_handled;
                }
                r.m_changed.notify_all();
            }
        } count{*this};
        // The first value chooses what follows, as a datagram's kind does.
        for (int step = 0; step < 64; ++step) {
            const int32_t kind = in.readCompactInt();
            switch (kind & 7) {
                case 0:
                    return;
                case 1:
                    in.readCompactInt();
                    break;
                case 2: {
                    wchar_t* text = in.readUTF();
                    in.freeUTF(text);
                    break;
                }
                case 3:
                    in.readBoolean();
                    break;
                case 4:
                    in.readCompactLong();
                    break;
                case 5: {
                    uint8_t bytes[64];
                    in.readFully(bytes, 0, in.read() & 63);
                    break;
                }
                case 6:
                    in.readShort();
                    break;
                case 7: {
                    // An answer to the sender, as the echoing handlers do.
                    std::unique_ptr<CS_OutputStream> reply = CS_OutputStream::create();
                    reply->writeCompactInt(in.readCompactInt());
                    send(*reply, packet.getAddress(), packet.getPort());
                    break;
                }
            }
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_handled = 0;
};

struct World {
    Reader manager;
    DatagramSocket sender;
    uint64_t sent = 0;
    World() {
        manager.open(0);
        manager.start();
        sender.bind(0, kLoopback);
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2 * CS_PortManager::kBlockSize) return 0;
    World& w = world();
    std::vector<uint8_t> copy(data, data + size);
    try {
        DatagramPacket packet(copy.data(), static_cast<int>(copy.size()), kLoopback,
                              w.manager.getLocalPort());
        w.sender.send(&packet);
        ++w.sent;
    } catch (const Throwable&) {
        return 0;
    }
    w.manager.waitFor(w.sent);
    return 0;
}
