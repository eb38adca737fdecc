// What a host can send to a client component tree that holds one instance of
// every built-in class: the input is the host's byte stream on the client's
// channel (request id, target path and arguments all from the input), and the
// client dispatches every request in it. The tree, under root id 0:
//   1 a plain component          4 the pinger (Pinger_c)
//   2 a class factory            5 a bridge
//   3 the program monitor        6 a bridge router
// The host's halves answer nothing and the stream closes after the input, so
// every wait for the host ends at once. Nothing may crash, hang or allocate
// beyond what the input justifies.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Bridge.h"
#include "CS_BridgeRouter.h"
#include "CS_ClassFactory.h"
#include "CS_ClassFactoryNode.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_ProgramMonitor_c.h"
#include "CS_Version.h"
#include "MemoryChannel.h"
#include "MemoryPipe.h"
#include "Pinger_c.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

struct Classes {
    CS_ClassFactoryClass factory;
    CS_ProgramMonitor_cClass monitor;
    Pinger_cClass pinger;
    CS_BridgeRouterClass router;
};

Classes& classes() {
    static Classes* c = new Classes();
    return *c;
}

// A component of a class object, named as the session names it.
CS_RCPtr<CS_Component*> make(CS_Class& classObject, const CS_RCPtr<CS_Component*>& parent, int32_t id,
                             const wchar_t* local, const wchar_t* remote) {
    CS_RCPtr<CS_Component*> component(dynamic_cast<CS_Component*>(classObject.newInstance()));
    if (!component) return component;
    component->onCreate(parent, id, local, remote, &classObject);
    component->initialize();
    return component;
}

void run(const uint8_t* data, size_t size) {
    TestHostTree tree(4);
    CS_RCPtr<CS_Component*> root(tree.root());
    CS_ClassVersionMap versions;
    versions.set(CS_ProgramMonitor_c::kPeerClassName, CS_Version(4, 0, 2, 0));
    versions.set(Pinger_c::kRemoteClassName, CS_Version(4, 0, 4, 0));
    versions.set(CS_Bridge::kClassName, CS_Version(4, 0, 4, 0));
    versions.set(CS_BridgeRouter::kClassName, CS_Version(4, 0, 4, 0));
    tree.root()->setClassVersions(versions, 1);
    tree.scope().server().registerClass(CS_ProgramMonitor_c::kClassName, &classes().monitor);
    tree.scope().server().registerClass(Pinger_c::kClassName, &classes().pinger);

    std::vector<CS_RCPtr<CS_Component*>> made;
    made.push_back(CS_RCPtr<CS_Component*>(tree.add(L"Fuzz::Plain")));
    {
        CS_RCPtr<CS_Component*> factory(new CS_ClassFactory());
        factory->onCreate(root, 2, CS_ClassFactoryNode::kClassName, CS_ClassFactoryNode::kClassName,
                          &classes().factory);
        static_cast<CS_ClassFactory*>(factory.get())
            ->initialize(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer);
        made.push_back(factory);
    }
    made.push_back(make(classes().monitor, root, 3, CS_ProgramMonitor_c::kClassName,
                        CS_ProgramMonitor_c::kPeerClassName));
    made.push_back(make(classes().pinger, root, 4, Pinger_c::kClassName, Pinger_c::kRemoteClassName));
    made.push_back(CS_RCPtr<CS_Component*>(makeBridge(root, 5, false)));
    made.push_back(make(classes().router, root, 6, CS_BridgeRouter::kClassName, CS_Bridge::kClassName));

    MemoryPipe& toClient = tree.pair().toClient();
    toClient.write(data, size);
    toClient.endMessage();
    toClient.close();
    tree.clientDispatch();

    for (CS_RCPtr<CS_Component*>& component : made) {
        CS_RCPtr<CS_Bridge*> bridge(dynamic_cast<CS_Bridge*>(component.get()));
        component = nullptr;
        if (bridge) finishBridge(bridge);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool scaled = (veltrane::TimeScale::set(0.0002), true);
    (void)scaled;
    if (size > 8192) return 0;
    run(data, size);
    return 0;
}
