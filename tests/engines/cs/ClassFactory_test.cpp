/*
 * Joins two component trees in one process by an in-memory channel pair and checks how a class
 * factory on one side gets matching components made on the other. A call on the client queues
 * bytes in toHost(), which the host dispatches in processAvailable(); the host's calls travel back
 * through toClient(). Both sides look classes up in the one server of the fixture's scope, while
 * each root keeps its own record of the other side's class versions. The tests call one tree,
 * dispatch on the other where needed, then read child ids, class versions, the last error and the
 * log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_ComponentClass.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using zvtest::ClientRootComponent;
using zvtest::hexBytes;

namespace {

constexpr const wchar_t* kWidgetC = L"Test::Widget_c";
constexpr const wchar_t* kWidgetS = L"Test::Widget_s";
// Lies above the client's 1..100, so the two id managers can't hand out the same id and an id
// alone shows which side chose it.
constexpr int32_t kHostMinimumId = 1001;

// A class whose class object makes nothing.
class NothingClass : public CS_Class {
public:
    NothingClass() : CS_Class(CS_Version(4, 0, 5, 0)) {}
    // Null makes a factory's newInstance() fail after it has already taken an id, which is the
    // path where that id has to be given back.
    CS_ComponentNode* newInstance() override { return nullptr; }
    bool release(CS_ComponentNode* component) override {
        delete component;
        return component != nullptr;
    }
};

// The dynamic_cast gives an empty pointer for a component that is not a factory, so callers can
// test the result with ASSERT_TRUE.
CS_RCPtr<CS_ClassFactory*> asFactory(const CS_RCPtr<CS_Component*>& component) {
    return CS_RCPtr<CS_ClassFactory*>(dynamic_cast<CS_ClassFactory*>(component.get()));
}

// The ids come in the order enumChildren() gives them, and the tests compare whole vectors, so
// order counts as well as content.
std::vector<int32_t> childIds(CS_Component* component) {
    std::vector<int32_t> ids;
    component->enumChildren(ids);
    return ids;
}

// Two real component trees joined by an in-memory channel pair: the client's
// ids come from 1..100, the host's from 1001..2000, and each root knows the
// other side's class versions as a connection start would have told it.
class FactoryPeers : public ::testing::Test {
protected:
    // Class objects go into the server first, because the roots and factories look them up by
    // name.
    void SetUp() override {
        scope.server().registerClass(CS_Component::kClassName, &componentClass);
        scope.server().registerClass(CS_ClassFactory::kClassName, &factoryClass);
        scope.server().registerClass(kWidgetC, &widgetC);
        scope.server().registerClass(kWidgetS, &widgetS);

        CS_ClassVersionMap hostVersions;
        hostVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
        hostVersions.set(kWidgetS, widgetS.getVersion());
        client = makeRoot(L"Test::ClientRoot", hostVersions);
        CS_ClassVersionMap clientVersions;
        clientVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
        host = makeRoot(L"Test::HostRoot", clientVersions);
        // Replaces the range the host would share with the client. It has to happen before the
        // host takes its first id.
        host->setIdRange(kHostMinimumId, 2000);

        // The pair is built on finished roots and provides the channels, so the channels can be
        // set only after this step.
        pair.reset(new zvtest::MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(client),
                                                 CS_RCPtr<CS_ComponentNode*>(host)));
        client->setChannel(pair->clientChannel());
        host->setChannel(pair->hostChannel());
    }

    // Serving stops first, so that nothing dispatches into a tree that is being released. The
    // trees go while their channels are still set; then the roots drop the channels, and the pair
    // that made them goes last.
    void TearDown() override {
        pair->stopServing();
        client->release(CS_Component::kReleaseLocal, 5);
        host->release(CS_Component::kReleaseLocal, 5);
        client->setChannel(CS_RCPtr<CS_Channel*>());
        host->setChannel(CS_RCPtr<CS_Channel*>());
        pair.reset();
        veltrane::TimeScale::set(1.0);
    }

    static CS_RCPtr<ClientRootComponent*> makeRoot(const wchar_t* name,
                                                   const CS_ClassVersionMap& peerVersions) {
        CS_RCPtr<ClientRootComponent*> root(new ClientRootComponent());
        // No parent and id 0 make this component the top of its tree. onCreate() comes before
        // initialize(), and the peer's versions are stored once the root is ready.
        root->onCreate(CS_RCPtr<CS_Component*>(), 0, name, nullptr, nullptr);
        root->initialize();
        root->setClassVersions(peerVersions, 1);
        return root;
    }

    // A factory made by hand under the id, as if the two sides had agreed on it.
    CS_RCPtr<CS_ClassFactory*> handMadeFactory(CS_Component* parent, int32_t id, const wchar_t* local,
                                               const wchar_t* remote) {
        // Skips getClassFactory(), so no create request goes to the peer and no id is drawn from
        // the manager. The caller has to do the same on the other root with the same id, or
        // requests sent to that path find no factory.
        CS_RCPtr<CS_Component*> made(dynamic_cast<CS_Component*>(factoryClass.newInstance()));
        made->onCreate(CS_RCPtr<CS_Component*>(parent), id, CS_ClassFactory::kClassName,
                       CS_ClassFactory::kClassName, nullptr);
        EXPECT_TRUE(asFactory(made)->initialize(local, remote));
        return asFactory(made);
    }

    // Bytes the host writes straight onto the client's input, then the client dispatches.
    int hostSendsRaw(const char* hex) {
        // Returns the number of messages dispatched. An answer from the client stays in toHost(),
        // where the test can take it or check that there is none.
        pair->toClient().write(hexBytes(hex));
        pair->toClient().endMessage();
        return pair->client().processAvailable();
    }

    // Members are destroyed in reverse order, so the scope with its server outlives the class
    // objects, and these outlive the roots and the components made from them. Keep the scope
    // first.
    zvtest::FrameworkTestScope scope{1, 100};
    CS_ComponentClass componentClass;
    CS_ClassFactoryClass factoryClass;
    // The two versions share 4.0 and so are compatible, but differ in the revision, 3 against 5,
    // so a mix-up of the two sides shows in a comparison.
    zvtest::TestClass widgetC{CS_Version(4, 0, 3, 0)};
    zvtest::TestClass widgetS{CS_Version(4, 0, 5, 0)};
    CS_RCPtr<ClientRootComponent*> client;
    CS_RCPtr<ClientRootComponent*> host;
    std::unique_ptr<zvtest::MemoryChannelPair> pair;
};

TEST_F(FactoryPeers, ComponentsAreMadeFromEitherSideByClassPair) {
    // The client asks first: its factory (id 1) has the host make the peer factory.
    CS_RCPtr<CS_ClassFactory*> clientFactory(
        dynamic_cast<CS_ClassFactory*>(client->getClassFactory(kWidgetC, kWidgetS, true).get()));
    ASSERT_TRUE(clientFactory);
    // The first id from the client's range 1..100. The host then has to file its own factory under
    // the same 1, which the lookup by getChildComponent(1) checks.
    EXPECT_EQ(clientFactory->getId(), 1);
    EXPECT_TRUE(clientFactory->isPeerCreated());
    EXPECT_EQ(pair->host().processAvailable(), 1);  // 0x1001, carrying the client's Widget_c version
    CS_Version learned;
    ASSERT_TRUE(host->getClassVersion(kWidgetC, learned));
    EXPECT_EQ(learned, widgetC.getVersion());
    CS_RCPtr<CS_ClassFactory*> hostFactory = asFactory(host->getChildComponent(1));
    ASSERT_TRUE(hostFactory);
    // The class names are mirrored: what is local on the client is remote on the host.
    EXPECT_STREQ(hostFactory->getProductLocalClassName(), kWidgetS);
    EXPECT_STREQ(hostFactory->getProductRemoteClassName(), kWidgetC);

    // Id 0 asks the factory to take an id from its own side's manager. The factory holds 1, so the
    // instance gets 2, and the host makes its half under 2 when it dispatches the request.
    CS_RCPtr<CS_Component*> fromClient = clientFactory->newInstance(0);
    ASSERT_TRUE(fromClient);
    EXPECT_EQ(fromClient->getId(), 2);
    EXPECT_STREQ(fromClient->getLocalClassName(), kWidgetC);
    EXPECT_STREQ(fromClient->getRemoteClassName(), kWidgetS);
    EXPECT_EQ(fromClient->getClassObject(), &widgetC);
    EXPECT_EQ(pair->host().processAvailable(), 1);  // factory request 1
    EXPECT_STREQ(hostFactory->getChildComponent(2)->getLocalClassName(), kWidgetS);

    // Now the host asks its factory (the same one) for an instance under one of its own ids.
    CS_RCPtr<CS_ClassFactoryNode*> again = host->getClassFactory(kWidgetS, kWidgetC, true);
    // The lookup goes by the pair of class names as seen from the host, so it finds the factory
    // that the client's request made and adds no second one.
    EXPECT_EQ(again.get(), hostFactory.get());
    EXPECT_EQ(pair->client().processAvailable(), 1);  // 0x1001 for a factory the client has: nothing new
    CS_RCPtr<CS_Component*> fromHost = hostFactory->newInstance(0);
    ASSERT_TRUE(fromHost);
    // The host's first own id. The client keeps it as it is, so both factories end with the
    // children 2 and 1001.
    EXPECT_EQ(fromHost->getId(), kHostMinimumId);
    EXPECT_EQ(pair->client().processAvailable(), 1);
    CS_RCPtr<CS_Component*> clientHalf = clientFactory->getChildComponent(kHostMinimumId);
    EXPECT_STREQ(clientHalf->getLocalClassName(), kWidgetC);
    EXPECT_EQ(clientHalf->getClassObject(), &widgetC);

    EXPECT_EQ(childIds(clientFactory.get()), (std::vector<int32_t>{2, kHostMinimumId}));
    EXPECT_EQ(childIds(hostFactory.get()), (std::vector<int32_t>{2, kHostMinimumId}));
    // Dispatching can fail without the calling test seeing an exception, so the failure counts of
    // both ends are checked too.
    EXPECT_EQ(pair->client().failureCount() + pair->host().failureCount(), 0);

    // A suspended factory must create its peer again before it is used.
    EXPECT_TRUE(clientFactory->onSuspend());
    EXPECT_FALSE(clientFactory->isPeerCreated());
}

struct ExchangeCase {
    const char* name;
    const wchar_t* hostClass;
    CS_Version hostVersion;
    bool registeredOnHost;
    int expectedError;  // 0: accepted
};

TEST_F(FactoryPeers, VersionsAreExchangedBeforeTheFirstInstance) {
    const ExchangeCase cases[] = {
        {"newer revision of the same minor", L"Test::Peer409_s", CS_Version(4, 0, 9, 0), true, 0},
        {"newer minor", L"Test::Peer410_s", CS_Version(4, 1, 0, 0), true, CS_ERR_CLASS_INCOMPATIBLE},
        {"class the host does not have", L"Test::Missing_s", CS_Version(), false,
         CS_ERR_PEER_VERSION_REFUSED},
    };
    constexpr const wchar_t* kLocal = L"Test::Local404_c";
    zvtest::TestClass local(CS_Version(4, 0, 4, 0));
    scope.server().registerClass(kLocal, &local);
    // The server is given raw pointers, so the class objects must stay alive across the loop.
    // Holding them by unique_ptr also keeps their addresses fixed when the vector grows.
    std::vector<std::unique_ptr<zvtest::TestClass>> hostClasses;
    int32_t id = 50;
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registeredOnHost) {
            hostClasses.emplace_back(new zvtest::TestClass(c.hostVersion));
            scope.server().registerClass(c.hostClass, hostClasses.back().get());
        }
        // Runs 51, 52, 53, so each case has a path of its own and can't reach a factory of the
        // case before.
        ++id;
        CS_RCPtr<CS_ClassFactory*> hostFactory = handMadeFactory(host.get(), id, kWidgetS, kLocal);
        CS_RCPtr<CS_ClassFactory*> clientFactory = handMadeFactory(client.get(), id, kLocal, c.hostClass);
        // Log and last error are emptied per case, or a match could come from the case before.
        scope.clearLog();
        zvtest::FrameworkTestScope::clearLastError();

        const bool ok = clientFactory->loadClass(true);
        EXPECT_EQ(ok, c.expectedError == 0);
        // A refusal is an ordinary answer, not a failed dispatch, so both counts stay at 0 even in
        // the cases where loadClass() returns false.
        EXPECT_EQ(pair->client().failureCount() + pair->host().failureCount(), 0);
        if (c.expectedError == 0) {
            // The exchange works both ways: one request leaves the client with the host's version
            // and the host with the client's.
            CS_Version peer;
            ASSERT_TRUE(client->getClassVersion(c.hostClass, peer));
            EXPECT_EQ(peer, c.hostVersion);
            ASSERT_TRUE(host->getClassVersion(kLocal, peer));
            EXPECT_EQ(peer, local.getVersion());
            // Known now: a second load asks the host nothing.
            EXPECT_TRUE(clientFactory->loadClass(true));
            EXPECT_TRUE(pair->toHost().peek().empty());
        } else {
            EXPECT_EQ(zvtest::FrameworkTestScope::lastError(), c.expectedError);
        }
        scope.report();
        if (c.expectedError == CS_ERR_PEER_VERSION_REFUSED) {
            // The host refused with 11045 and said so in its own report; the
            // client names the class and the host's error.
            EXPECT_TRUE(
                scope.logContains(L"Situation 11045 occurred in Module 0x80000080, Test::Missing_s\n"))
                << std::string(scope.log().begin(), scope.log().end());
            EXPECT_TRUE(
                scope.logContains(L"Situation 11048 occurred in Module 0x80000080, Test::Local404_c\n"));
            EXPECT_TRUE(scope.logContains(
                L"Situation 11046 occurred in Module 0x80000080, Test::Missing_s, 11045\n"));
        }
        // Both refused cases leave the class pair in the log, whichever side found the fault.
        if (c.expectedError != 0) {
            EXPECT_TRUE(scope.logContains(
                L"CS_ClassFactory::loadClass() localClass = Test::Local404_c, remoteClass = " +
                std::wstring(c.hostClass)));
        }
        clientFactory->release(CS_Component::kReleaseLocal, 5);
        hostFactory->release(CS_Component::kReleaseLocal, 5);
    }
}

TEST_F(FactoryPeers, TheVersionRequestHasItsWireForm) {
    // Request 4 to the factory at path [9]: the local class, its version, the remote class.
    zvtest::TestClass peer(CS_Version(4, 0, 7, 0));
    scope.server().registerClass(L"P", &peer);
    scope.server().registerClass(L"L", &widgetC);
    CS_RCPtr<CS_ClassFactory*> clientFactory = handMadeFactory(client.get(), 9, L"L", L"P");
    CS_RCPtr<CS_ClassFactory*> hostFactory = handMadeFactory(host.get(), 9, L"P", L"L");
    pair->serveHost();
    ASSERT_TRUE(clientFactory->loadClass(true));
    // Serving has to end before the scripted part, or the host could consume the client's answers
    // before takeMessage() reads them.
    pair->stopServing();
    CS_Version learned;
    ASSERT_TRUE(host->getClassVersion(L"L", learned));
    EXPECT_EQ(learned, CS_Version(4, 0, 3, 0));
    ASSERT_TRUE(client->getClassVersion(L"P", learned));
    EXPECT_EQ(learned, CS_Version(4, 0, 7, 0));

    // The same request scripted byte for byte, and the answer the client gives.
    hostSendsRaw("40 01 09 04  00 01 51  00 04 00 00 00 02 00 00  00 01 4C");
    EXPECT_EQ(zvtest::toHex(pair->toHost().takeMessage()), "40 01 09 A0 02 01 00 04 00 00 00 03 00 00");
    // Learned from the request itself; the client has not asked for "Q", and its factory names "P"
    // as the remote class.
    ASSERT_TRUE(client->getClassVersion(L"Q", learned));
    EXPECT_EQ(learned, CS_Version(4, 0, 2, 0));
    // A class this side lacks: ok false and 11045.
    hostSendsRaw("40 01 09 04  00 01 51  00 04 00 00 00 02 00 00  00 01 5A");
    // 5A is "Z", which is not registered. The flag is 00, and the last two bytes of the error, 2B
    // 25, are 0x2B25 = 11045.
    EXPECT_EQ(zvtest::toHex(pair->toHost().takeMessage()), "40 01 09 A0 02 00 80 80 2B 25");
    clientFactory->release(CS_Component::kReleaseLocal, 5);
    hostFactory->release(CS_Component::kReleaseLocal, 5);
}

TEST_F(FactoryPeers, PeerIdsThatWouldClashAreRefused) {
    CS_RCPtr<CS_ClassFactory*> factory(
        dynamic_cast<CS_ClassFactory*>(client->getClassFactory(kWidgetC, kWidgetS, true).get()));
    ASSERT_TRUE(factory);
    // Drops the client's request for the peer factory. Without this, the later checks that
    // toHost() is empty would fail on old bytes.
    pair->toHost().take();
    // Factory request 1 to the factory at path [1] with the id 1500 (8B 5C).
    ASSERT_EQ(hostSendsRaw("40 01 01 01 8B 5C"), 1);
    ASSERT_EQ(childIds(factory.get()), std::vector<int32_t>{1500});

    const struct {
        const char* name;
        const char* request;
        const wchar_t* logged;
    } refused[] = {
        {"id 0", "40 01 01 01 00", L"Situation 11058 occurred in Module 0x80000080, 0\n"},
        {"an id from the client's own range", "40 01 01 01 05",
         L"Situation 11058 occurred in Module 0x80000080, 5\n"},
        {"the id of a live child", "40 01 01 01 8B 5C",
         L"Situation 11058 occurred in Module 0x80000080, 1500\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        scope.clearLog();
        // The message counts as dispatched and not as failed. The refusal shows in the log and in
        // the unchanged child list, where 1500 still stands once.
        EXPECT_EQ(hostSendsRaw(c.request), 1);
        EXPECT_EQ(pair->client().failureCount(), 0);
        EXPECT_TRUE(scope.logContains(c.logged)) << std::string(scope.log().begin(), scope.log().end());
        EXPECT_EQ(childIds(factory.get()), std::vector<int32_t>{1500});
        EXPECT_TRUE(pair->toHost().peek().empty());  // nothing goes back
    }
    // The channel is still in step, and requests 2 and 3 only end.
    EXPECT_EQ(hostSendsRaw("40 01 01 02  40 01 01 03  40 01 01 01 8B 5D"), 3);
    EXPECT_EQ(pair->client().failureCount(), 0);
    EXPECT_EQ(childIds(factory.get()), (std::vector<int32_t>{1500, 1501}));
}

TEST_F(FactoryPeers, NewInstanceGivesBackOnlyTheIdsItTook) {
    NothingClass nothing;
    scope.server().registerClass(L"Test::Nothing_c", &nothing);
    CS_RCPtr<CS_ClassFactory*> factory(
        dynamic_cast<CS_ClassFactory*>(client->getClassFactory(L"Test::Nothing_c", kWidgetS, true).get()));
    ASSERT_TRUE(factory);
    CS_IdManager* ids = client->getIdManager();

    // Read after the factory was made, so the factory's own id does not disturb the count.
    const size_t freedBefore = ids->getFreedCount();
    EXPECT_THROW(factory->newInstance(0), CS_Exception);
    EXPECT_EQ(ids->getFreedCount(), freedBefore + 1);  // the id it took is back
    // 0x5000 is 20480, the number the stack trace shows below. It was passed in by the caller, so
    // giving it to the manager would let it be handed out later although it lies outside 1..100.
    EXPECT_THROW(factory->newInstance(0x5000), CS_Exception);
    EXPECT_EQ(ids->getFreedCount(), freedBefore + 1);  // the caller's id is not the manager's
    EXPECT_TRUE(childIds(factory.get()).empty());
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_ClassFactory::newInstance(id = 20480)"));

    // With every id taken, nothing is made.
    CS_RCPtr<CS_ClassFactory*> widgets(
        dynamic_cast<CS_ClassFactory*>(client->getClassFactory(kWidgetC, kWidgetS, true).get()));
    // allocate() returns 0 once the range is used up. The widget factory is made before this loop
    // because it needs an id itself.
    while (ids->allocate() != 0) {
    }
    // Clears the create requests of the two factories, so that an empty queue afterwards proves
    // that the failed call sent nothing.
    pair->toHost().take();
    zvtest::FrameworkTestScope::clearLastError();
    EXPECT_THROW(widgets->newInstance(0), CS_Exception);
    // The failed allocation yields id 0, and the error shows that the call ends there and does not
    // go on with 0 as an id.
    EXPECT_EQ(zvtest::FrameworkTestScope::lastError(), CS_ERR_NULL_ARGUMENT);
    EXPECT_TRUE(childIds(widgets.get()).empty());
    EXPECT_TRUE(pair->toHost().peek().empty());
}

TEST_F(FactoryPeers, AFactoryOfAnUnknownClassIsNotMade) {
    // The local class is missing from the server, so the call throws and leaves no half-made
    // factory among the root's children.
    EXPECT_THROW(client->getClassFactory(L"Test::Unknown_c", kWidgetS, true), CS_Exception);
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Situation 11045 occurred in Module 0x80000080, Test::Unknown_c"));
    EXPECT_TRUE(childIds(client.get()).empty());
}

}  // namespace
