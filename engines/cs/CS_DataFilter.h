#pragma once

#include <atomic>

class CS_BridgeRouter;

// What a bridge router asks before it relays a batch or a listener request to
// one of its listeners.
class CS_DataFilter {
public:
    CS_DataFilter() = default;
    virtual ~CS_DataFilter();
    CS_DataFilter(const CS_DataFilter&) = delete;
    CS_DataFilter& operator=(const CS_DataFilter&) = delete;

    // True when both routers are given; the bridge mode is not looked at.
    virtual bool accept(const CS_BridgeRouter* source, const CS_BridgeRouter* target, int bridgeMode);
    virtual bool isEnabled();
    virtual void setEnabled(bool enabled);

private:
    std::atomic<bool> m_enabled{true};
};
