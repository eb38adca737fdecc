/*
 * Keeps the option word a negotiator offers and gives subclasses a hello exchange that leaves its
 * output arguments untouched.
 */
#include "ProtocolNegotiator.h"

namespace veltrane {

ProtocolNegotiator::ProtocolNegotiator(uint32_t options) : m_options(options), m_offered(options) {}

// Both words are taken from the other's m_offered, not from its m_options.
ProtocolNegotiator::ProtocolNegotiator(const ProtocolNegotiator& other)
    : RCObject(other), m_options(other.m_offered), m_offered(other.m_offered) {}

ProtocolNegotiator::~ProtocolNegotiator() = default;

void ProtocolNegotiator::negotiateHello(uint8_t*, InputStream*, OutputStream*, uint32_t, uint32_t&,
                                        int16_t&) {}

}  // namespace veltrane
