#pragma once

#include <atomic>
#include <cstdint>

#include "clipboard/IGenericClipboard.h"

// What the component keeps in the platform clipboard besides the interface.
class PlatformClipboard : public IGenericClipboard {
public:
    // 0 both ways, 1 host to client only, 2 client to host only, other values neither.
    int32_t transferMode() const { return m_transferMode.load(); }
    void setTransferMode(int32_t mode) { m_transferMode.store(mode); }
    uint8_t flag() const { return m_flag.load(); }
    void setFlag(uint8_t flag) { m_flag.store(flag); }
    int32_t startReply() const { return m_startReply.load(); }
    void setStartReply(int32_t reply) { m_startReply.store(reply); }

private:
    std::atomic<int32_t> m_transferMode{0};
    std::atomic<uint8_t> m_flag{0};
    std::atomic<int32_t> m_startReply{0};
};
