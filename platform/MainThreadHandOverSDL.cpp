/*
 * Carries channel events to the main loop through SDL's queue. postChannelEvent packs the code and
 * two pointers into a user event, and handleEvent unpacks them and runs the processor's handler.
 * Both rely on one atomic type number, which must be set before anything can be posted.
 */
#include "MainThreadHandOverSDL.h"

#include <atomic>

#include "CS_ChannelProcessorMAC.h"
#include "CS_ChannelProcessorSDL.h"

namespace {

std::atomic<uint32_t> g_channelEventType{MainThreadHandOverSDL::kNoEventType};

}  // namespace

void MainThreadHandOverSDL::setChannelEventType(uint32_t type) {
    g_channelEventType.store(type, std::memory_order_release);
}

uint32_t MainThreadHandOverSDL::getChannelEventType() {
    return g_channelEventType.load(std::memory_order_acquire);
}

bool MainThreadHandOverSDL::postChannelEvent(const CS_ChannelEvent& event) {
    uint32_t type = getChannelEventType();
    if (type == kNoEventType || type == 0) return false;
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.user.type = type;
    e.user.code = event.code;
    e.user.data1 = event.processor;
    e.user.data2 = event.record;
    // SDL copies the event, so the local may go out of scope. A filtered event gives 0 and counts
    // as refused.
    return SDL_PushEvent(&e) == 1;
}

bool MainThreadHandOverSDL::handleEvent(const SDL_Event& e) {
    uint32_t type = getChannelEventType();
    if (type == kNoEventType || e.type != type) return false;
    CS_ChannelEvent event;
    event.code = e.user.code;
    event.processor = static_cast<CS_ChannelProcessorSDL*>(e.user.data1);
    event.record = static_cast<CS_ChannelEventRecord*>(e.user.data2);
    CS_ChannelProcessorMAC::processEvent(event.processor, event);
    return true;
}
