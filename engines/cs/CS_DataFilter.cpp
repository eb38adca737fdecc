/*
 * Accepts a relay whenever both routers are given, and keeps an enabled flag that accept() does
 * not consult.
 */
#include "CS_DataFilter.h"

CS_DataFilter::~CS_DataFilter() = default;

bool CS_DataFilter::accept(const CS_BridgeRouter* source, const CS_BridgeRouter* target, int) {
    return source != nullptr && target != nullptr;
}

bool CS_DataFilter::isEnabled() { return m_enabled; }

void CS_DataFilter::setEnabled(bool enabled) { m_enabled = enabled; }
