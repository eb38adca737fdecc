/*
 * Shares one dispatcher thread among the channels that ask for a listener. m_mutex covers the lazy
 * creation of m_dispatcher, and the destructor takes the reference out under that lock but stops
 * the thread after leaving it.
 */
#include "MultiChannelRequestDispatcherFactory.h"

#include "Logger.h"

namespace veltrane {

MultiChannelRequestDispatcherFactory::MultiChannelRequestDispatcherFactory() = default;

MultiChannelRequestDispatcherFactory::~MultiChannelRequestDispatcherFactory() {
    CS_RCPtr<MultiChannelRequestDispatcher*> dispatcher;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dispatcher = m_dispatcher;
        m_dispatcher = nullptr;
    }
    if (dispatcher) {
        try {
            // The dispatcher's own stop() takes no argument and hides this one, hence the
            // qualified name.
            dispatcher->RCThread::stop(0);
        } catch (...) {
        }
    }
}

CS_ChannelListener* MultiChannelRequestDispatcherFactory::createListener(CS_Channel*) {
    try {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_dispatcher) {
            CS_RCPtr<MultiChannelRequestDispatcher*> made(new MultiChannelRequestDispatcher());
            made->start();
            // Stored after start() has succeeded, so a failed start leaves the member empty and
            // the next call tries again.
            m_dispatcher = made;
        }
        return m_dispatcher.get();
    } catch (...) {
        logError(L"An exception occurred while the MultiChannelRequestDispatcherFactory was creating a listener.");
        return nullptr;
    }
}

bool MultiChannelRequestDispatcherFactory::releaseListener(CS_ChannelListener*) { return true; }

CS_RCPtr<MultiChannelRequestDispatcher*> MultiChannelRequestDispatcherFactory::getDispatcher() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_dispatcher;
}

}  // namespace veltrane
