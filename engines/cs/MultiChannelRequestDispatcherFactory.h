#pragma once

#include <mutex>

#include "CS_ChannelListenerFactory.h"
#include "CS_RCPtr.h"
#include "MultiChannelRequestDispatcher.h"

namespace veltrane {

// Gives every channel the same multi-channel dispatcher, made and started on
// the first request. Destroying the factory stops its dispatcher without
// waiting for it.
class MultiChannelRequestDispatcherFactory : public CS_ChannelListenerFactory {
public:
    MultiChannelRequestDispatcherFactory();
    ~MultiChannelRequestDispatcherFactory() override;
    MultiChannelRequestDispatcherFactory(const MultiChannelRequestDispatcherFactory&) = delete;
    MultiChannelRequestDispatcherFactory& operator=(const MultiChannelRequestDispatcherFactory&) = delete;

    // The dispatcher; null (and the failure logged) when it cannot be made.
    CS_ChannelListener* createListener(CS_Channel* channel) override;
    // True; the dispatcher stays.
    bool releaseListener(CS_ChannelListener* listener) override;

    // Empty until the first createListener.
    CS_RCPtr<MultiChannelRequestDispatcher*> getDispatcher();

private:
    std::mutex m_mutex;
    CS_RCPtr<MultiChannelRequestDispatcher*> m_dispatcher;
};

}  // namespace veltrane
