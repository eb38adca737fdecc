#include "TestServerServices.h"

namespace zvtest {

TestServerServices::TestServerServices(uint32_t minimum, uint32_t maximum)
    : m_minimum(minimum), m_maximum(maximum), m_previous(CS_ServerServices::get()) {
    CS_ServerServices::install(this);
}

TestServerServices::~TestServerServices() { CS_ServerServices::install(m_previous); }

void TestServerServices::setIdRange(uint32_t minimum, uint32_t maximum) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_minimum = minimum;
    m_maximum = maximum;
}

void TestServerServices::registerClass(const wchar_t* identifier, CS_Class* classObject) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_classes[identifier] = classObject;
}

void TestServerServices::getIdRange(uint32_t& minimum, uint32_t& maximum) {
    std::lock_guard<std::mutex> guard(m_mutex);
    minimum = m_minimum;
    maximum = m_maximum;
}

bool TestServerServices::findClass(const wchar_t* identifier, CS_Class*& classObject) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (identifier == nullptr) return false;
    auto it = m_classes.find(identifier);
    if (it == m_classes.end()) return false;
    classObject = it->second;
    return true;
}

}  // namespace zvtest
