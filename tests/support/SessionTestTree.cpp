/*
 * Builds a client component tree with an in-memory host counterpart and drives one session
 * component through it. The constructor creates keeper and session on the client side and adds a
 * host half under the same id for each. After that, send passes one host request through the
 * channel pair and situations reports what the monitor recorded. The process monitor is replaced
 * for the object's lifetime and put back by the destructor.
 */
#include "SessionTestTree.h"

#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"

namespace zvtest {

bool SessionObjectKeeper::addSessionObject(int32_t key, void* object) {
    // A key already present has its pointer replaced. The map holds bare pointers and deletes none
    // of them.
    if (key <= 0 || object == nullptr) return false;
    m_objects[key] = object;
    return true;
}

bool SessionObjectKeeper::findSessionObject(int32_t key, void*& object) {
    auto it = m_objects.find(key);
    if (it == m_objects.end()) return false;
    object = it->second;
    return true;
}

bool SessionObjectKeeper::removeSessionObject(int32_t key, void*& object) {
    auto it = m_objects.find(key);
    if (it == m_objects.end()) return false;
    object = it->second;
    m_objects.erase(it);
    return true;
}

SessionTestTree::SessionTestTree(std::optional<int> hostRevision)
    : tree(4), monitor(new RecordingMonitor()), keeper(new SessionObjectKeeper()), session(new Session_c()) {
    m_previous = CS_ProgramMonitor::setProcessMonitor(monitor.get());
    // Registered before the session is created, so its set-up already runs with this version:
    // revision 3 gives 4.0.3.0. An empty hostRevision registers nothing.
    if (hostRevision)
        tree.root()->setClassVersion(Session_c::kRemoteClassName,
                                     CS_Version(4, 0, static_cast<int16_t>(*hostRevision), 0));
    const uint32_t keeperId = tree.root()->getIdManager()->allocate();
    keeper->onCreate(CS_RCPtr<CS_Component*>(tree.root()), static_cast<int32_t>(keeperId), L"Test::Keeper",
                     L"Test::KeeperHost", nullptr);
    keeper->initialize();
    // A request's path names components by id, so the host half must carry the id allocated on the
    // client side.
    CS_RCPtr<TestComponent*> keeperHost =
        tree.hostHalf(tree.root().get())->addChild(static_cast<int32_t>(keeperId), L"Test::KeeperHost");
    const uint32_t id = keeper->getIdManager()->allocate();
    session->onCreate(CS_RCPtr<CS_Component*>(keeper), static_cast<int32_t>(id), Session_c::kClassName,
                      Session_c::kRemoteClassName, nullptr);
    session->initialize();
    session->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(monitor.get()), 0);
    keeperHost->addChild(static_cast<int32_t>(id), Session_c::kRemoteClassName);
}

SessionTestTree::~SessionTestTree() {
    session->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
    CS_ProgramMonitor::setProcessMonitor(m_previous.get());
}

std::string SessionTestTree::send(CS_RequestId id, const std::vector<uint8_t>& args) {
    std::vector<uint8_t> reply = tree.exchange(session.get(), id, args);
    // Header: 40, the path's count and ids, then the reply id A0 02.
    for (size_t i = 1; i + 1 < reply.size(); ++i) {
        // The first A0 02 ends the header: 40 01 05 A0 02 07 yields only the 07. A reply without
        // that pair is returned whole.
        if (reply[i] == 0xA0 && reply[i + 1] == 0x02)
            return toHex(std::vector<uint8_t>(reply.begin() + static_cast<long>(i) + 2, reply.end()));
    }
    return toHex(reply);
}

std::vector<int> SessionTestTree::situations() {
    std::vector<int> ids;
    for (const PrintRecord& r : monitor.get()->take())
        if (r.situation != 3020 && r.situation != 14702) ids.push_back(r.situation);
    return ids;
}

}  // namespace zvtest
