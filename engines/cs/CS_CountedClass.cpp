/*
 * Counts the living components of a class object, which deletes itself once it has been given up
 * and the count is zero. newInstance() raises the count, while release() and giveUp() each check
 * under the mutex whether they must do the deleting. Because of that, the object has to be created
 * with new.
 */
#include "CS_CountedClass.h"

#include "CS_ComponentNode.h"
#include "CS_ComponentServer.h"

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
        // The count is unsigned, so lowering it at 0 would wrap to a huge value.
        if (m_instances > 0) --m_instances;
        last = m_givenUp && m_instances == 0;
    }
    // Deleted outside the block, because the guard must unlock the mutex before it is destroyed.
    // Given up with two components alive, the first release leaves 1 and the second deletes.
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

bool CS_CountedClass::registerWithServer(const wchar_t* identifier, CS_CountedClass* classObject) {
    if (classObject == nullptr) return false;
    bool started = false;
    try {
        // Remembered so that the failure path undoes only a start that succeeded.
        started = CS_ComponentServer::startup(0, 0);
        CS_ComponentServer* server = started ? CS_ComponentServer::getInstance() : nullptr;
        if (server != nullptr && server->registerClass(identifier, classObject)) return true;
    } catch (...) {
    }
    delete classObject;
    if (started) CS_ComponentServer::shutdown();
    return false;
}

void CS_CountedClass::unregisterFromServer(const wchar_t* identifier, CS_CountedClass* classObject) {
    try {
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* removed = nullptr;
            server->unregisterClass(identifier, removed);
        }
    } catch (...) {
    }
    // A component still alive goes back to its class object when it is released.
    if (classObject != nullptr) classObject->giveUp();
    try {
        CS_ComponentServer::shutdown();
    } catch (...) {
    }
}
