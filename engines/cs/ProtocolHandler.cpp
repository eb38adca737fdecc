/*
 * Supplies what protocol handlers have in common: the connection pointer, the two streams and the
 * option word, with defaults for subclasses to override. The connection pointer is atomic, so
 * close can clear it while another thread reads it.
 */
#include "ProtocolHandler.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "ProtocolNegotiator.h"

namespace veltrane {

ProtocolHandler::ProtocolHandler() = default;

ProtocolHandler::ProtocolHandler(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                 uint32_t options)
    : m_connection(connection), m_input(input), m_output(output), m_options(options) {}

ProtocolHandler::~ProtocolHandler() { m_connection.store(nullptr); }

CS_RCPtr<CS_Channel*> ProtocolHandler::getChannel() {
    // Loaded once, so the null test and the monitor lookup see the same pointer even if close runs
    // in between. The function has no return statement and relies on raise throwing.
    CS_ComponentNode* connection = getConnection();
    csfail::raise(3022, connection != nullptr ? connection->getProgramMonitor() : csfail::processMonitor());
}

uint32_t ProtocolHandler::getOptions() { return m_options; }

void ProtocolHandler::initialize(const CS_RCPtr<ProtocolNegotiator*>&) {}

void ProtocolHandler::close() { m_connection.store(nullptr, std::memory_order_release); }

bool ProtocolHandler::unlockChannel(const CS_RCPtr<CS_Channel*>&) { return true; }

}  // namespace veltrane
