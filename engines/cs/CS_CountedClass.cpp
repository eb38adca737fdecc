#include "CS_CountedClass.h"

#include "CS_ComponentNode.h"

CS_CountedClass::CS_CountedClass(const CS_Version& version) : CS_Class(version) {}

CS_CountedClass::~CS_CountedClass() = default;

CS_ComponentNode* CS_CountedClass::newInstance() {
    try {
        CS_ComponentNode* made = makeInstance();
        if (made == nullptr) return nullptr;
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_instances;
        return made;
    } catch (...) {
        return nullptr;
    }
}

bool CS_CountedClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_instances > 0) --m_instances;
        last = m_givenUp && m_instances == 0;
    }
    if (last) delete this;
    return true;
}

void CS_CountedClass::giveUp() {
    bool now = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_givenUp = true;
        now = m_instances == 0;
    }
    if (now) delete this;
}
