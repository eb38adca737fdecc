/*
 * Checks routers that relay request batches from one connection to another. Each RouterLink is a
 * whole connection: a client router and its host peer, joined by in-memory channels, with a
 * scripted child under the same id on both halves. A test sends a batch from the host by hand and
 * sees where it comes out: at the link's own client child if it stays, at the other link's host
 * child if it is relayed. Serving threads read both ends, so effects across a connection are
 * mostly awaited with a time limit. Other tests cover listeners, filters, id blocks, class
 * versions and release.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_BridgeRouter.h"
#include "CS_Channel.h"
#include "CS_ChannelListener.h"
#include "CS_ChannelListenerRegistry.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_DataFilter.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "ScriptedComponent.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
// Both halves of a bridge are created under this id, so what one half sends finds the other.
constexpr int32_t kBridgeId = 5;
constexpr int32_t kChildId = 9;
constexpr int32_t kHostChannel = 0x20000050;
constexpr CS_RequestId kProbe = 7;
// Has the same value as kProbe but names a session object, not a request.
constexpr int32_t kListenerId = 7;

// Lossy on purpose: a character outside ASCII becomes a question mark, which is enough for the
// failure messages it is used in.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    return ConnectionChannelHarness::join(parts);
}

std::vector<uint8_t> compact(int32_t value) { return ConnectionChannelHarness::compact(value); }

// What a bridge channel carries for request 7 with one argument to the child of
// the bridge: the full header (-64, path, id), then the argument.
std::vector<uint8_t> probeRequest(int32_t argument) {
    // probeRequest(41) is the compact forms of -64, 1, 9, 7 and 41 in a row. Since the child has
    // id 9 on both halves, the same bytes suit the near client child and the far host child, and a
    // relay need not rewrite them.
    return join({compact(-64), compact(1), compact(kChildId), compact(kProbe), compact(argument)});
}

// A listener the host's root can name by id; it only takes notice.
class NullListener : public CS_ChannelListener {
public:
    int32_t dataAvailable(CS_Channel*, int32_t) override { return 0; }
    // False leaves the destruction of the channel to the usual course.
    bool channelClosing(CS_Channel*) override { return false; }
};

// Creates the client or the host half of a router; remote names the class of the other half.
// onCreate() gives it parent and id before initialize() runs.
CS_RCPtr<CS_BridgeRouter*> makeRouter(const CS_RCPtr<CS_Component*>& parent, const wchar_t* remote) {
    CS_RCPtr<CS_BridgeRouter*> router(new CS_BridgeRouter());
    router->onCreate(parent, kBridgeId, CS_BridgeRouter::kClassName, remote, nullptr);
    router->initialize();
    return router;
}

// One connection of a router: a client router below a client root and its
// peer (a plain bridge, or a router) below a host root, joined by an in-memory
// channel pair read on both sides by serving threads, as connections are.
class RouterLink {
public:
    // Builds from the roots inwards and starts the serving threads last, so no thread can read a
    // request before the bridges and their children exist to take it.
    explicit RouterLink(bool peerIsRouter = false)
        : m_clientRoot(new BridgeTestRoot()), m_hostRoot(new BridgeTestRoot()) {
        m_clientRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::ClientRoot", L"Test::HostRoot", nullptr);
        m_clientRoot->initialize();
        m_hostRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::HostRoot", L"Test::ClientRoot", nullptr);
        m_hostRoot->initialize();
        CS_ClassVersionMap versions = peerVersions(4);
        versions.set(CS_BridgeRouter::kClassName, CS_Version(4, 0, 0, 0));
        m_clientRoot->setClassVersions(versions, 1);
        m_hostRoot->setClassVersions(versions, 1);
        m_pair.reset(new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(m_clientRoot),
                                           CS_RCPtr<CS_ComponentNode*>(m_hostRoot)));
        // The roots get their channels before the bridges are made, since a bridge reaches the
        // other side through the connection of its root.
        m_clientRoot->setChannel(m_pair->clientChannel());
        m_hostRoot->setChannel(m_pair->hostChannel());
        router = makeRouter(CS_RCPtr<CS_Component*>(m_clientRoot),
                            peerIsRouter ? CS_BridgeRouter::kClassName : CS_Bridge::kClassName);
        if (peerIsRouter) {
            CS_RCPtr<CS_BridgeRouter*> hostRouter =
                makeRouter(CS_RCPtr<CS_Component*>(m_hostRoot), CS_BridgeRouter::kClassName);
            // Gives the host router a number range of its own, from 0x20000001 to 0x30000000.
            hostRouter->setIdRange(0x20000001u, 0x30000000u);
            peer = CS_RCPtr<CS_Bridge*>(hostRouter);
        } else {
            peer = makeBridge(CS_RCPtr<CS_Component*>(m_hostRoot), kBridgeId, true);
        }
        clientChild = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(router), kChildId, L"Test::Client");
        hostChild = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(peer), kChildId, L"Test::Host");
        m_clientRoot->setMode(CS_ChannelConnection::kDuplex);
        m_hostRoot->setMode(CS_ChannelConnection::kDuplex);
        m_pair->serveClient();
        m_pair->serveHost();
    }

    // Takes the link down in the reverse order: the bridges finish while both sides are still
    // served, then the threads stop, the roots let go of their channels, the pair is destroyed and
    // the roots are released last.
    ~RouterLink() {
        CS_RCPtr<CS_Bridge*> asBridge(router);
        // Empties the member first, so that asBridge is the link's remaining hold on the router
        // when it is finished.
        router = nullptr;
        finishBridge(asBridge);
        finishBridge(peer);
        m_pair->stopServing();
        m_clientRoot->setChannel(CS_RCPtr<CS_Channel*>());
        m_hostRoot->setChannel(CS_RCPtr<CS_Channel*>());
        m_pair.reset();
        m_clientRoot->release(CS_Component::kReleaseLocal, 5);
        m_hostRoot->release(CS_Component::kReleaseLocal, 5);
    }

    // The host's half sends one batch to the router by hand: the header word,
    // the byte count, the request count, then one routed request.
    void hostSendsBatch(int32_t headerWord, const std::vector<uint8_t>& routed,
                        int32_t channelId = kHostChannel) {
        // Two sizes are involved: the inner one covers the routed request alone, while the byte
        // count passed on below covers the whole body, including the -41, the channel id and that
        // inner size.
        std::vector<uint8_t> body =
            join({compact(-41), compact(channelId), compact(static_cast<int32_t>(routed.size())), routed});
        hostSendsRaw(headerWord, static_cast<int32_t>(body.size()), 1, body);
    }

    // Writes the counts just as given, without comparing them with the body, so a test can
    // announce sizes that do not match what follows.
    void hostSendsRaw(int32_t headerWord, int32_t byteCount, int32_t requestCount,
                      const std::vector<uint8_t>& body) {
        CS_RCPtr<CS_Channel*> channel = m_pair->hostChannel();
        // The request is opened on the channel before the words are written, so that they become
        // its arguments. flush() sends them and end() closes the request; no answer is read.
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(peer), channel, CS_Bridge::kRouteRequestsRequest);
        channel->writeInt(headerWord);
        channel->writeInt(byteCount);
        channel->writeInt(requestCount);
        if (!body.empty()) channel->write(body.data(), static_cast<int32_t>(body.size()));
        out.flush();
        out.end();
    }

    CS_RCPtr<BridgeTestRoot*> clientRoot() const { return m_clientRoot; }
    CS_RCPtr<BridgeTestRoot*> hostRoot() const { return m_hostRoot; }
    MemoryChannelPair& pair() { return *m_pair; }

    CS_RCPtr<CS_BridgeRouter*> router;
    CS_RCPtr<CS_Bridge*> peer;
    CS_RCPtr<ScriptedComponent*> clientChild;
    CS_RCPtr<ScriptedComponent*> hostChild;

private:
    CS_RCPtr<BridgeTestRoot*> m_clientRoot;
    CS_RCPtr<BridgeTestRoot*> m_hostRoot;
    std::unique_ptr<MemoryChannelPair> m_pair;
};

class BridgeRouterTest : public ::testing::Test {
protected:
    // Links the router of a to the router of b, both ways, as a relay would.
    static void link(RouterLink& a, RouterLink& b) {
        // A failed ASSERT leaves this helper but not the calling test, which would go on with
        // routers that are not linked.
        ASSERT_TRUE(a.router->addListener(b.router));
        ASSERT_TRUE(b.router->addListener(a.router));
    }

    FrameworkTestScope scope;
};

// --- on its own ----------------------------------------------------------------------------

TEST_F(BridgeRouterTest, FrameworkRequestsStayWithTheRouter) {
    RouterLink one;
    struct Case {
        CS_RequestId id;
        int32_t mode;
    };
    // The modes decide what is relayed: RouterModes shows that 6 stays with the receiving router
    // while 2 and 3 go on. So release, suspend, resume, refresh and events are handled at the next
    // router, while replies and ordinary requests such as kProbe can cross it.
    const Case cases[] = {
        {CS_REQ_RELEASE, 6},
        {CS_REQ_SUSPEND, 6},
        {CS_REQ_RESUME, 6},
        {CS_REQ_REFRESH, 6},
        {CS_REQ_PROCESS_EVENT, 6},
        {CS_REQ_REPLY, 3},
        {CS_REQ_CREATE_CLASS_FACTORY, 2},
        {CS_REQ_IS_CONNECTED, 2},
        {kProbe, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(one.router->getDispatchMode(c.id), c.mode) << c.id;
}

TEST_F(BridgeRouterTest, ConnectRequestNeverOpensAnOnwardConnection) {
    // The host names where the client should connect; the router stays with its own channels.
    const wchar_t* targets[] = {L"", L"127.0.0.1", L"relay.example.com"};
    for (const wchar_t* target : targets) {
        // A new link for each target, because isLocal() turns true with the first connect request
        // and the check before it needs the untouched state.
        RouterLink one;
        EXPECT_FALSE(one.router->isLocal());
        EXPECT_NO_THROW(one.peer->connectToBridgeTarget(target)) << narrow(target);
        EXPECT_TRUE(one.router->isLocal());
        EXPECT_EQ(one.router->getListenerCount(), 0u);
        // With no listener gained, a batch in mode 2 still ends at the router's own child, which
        // shows that the named target had no effect on the path.
        one.hostSendsBatch(2, probeRequest(41));
        ASSERT_TRUE(one.clientChild->waitForRequests(1, kWaitMs));
    }
}

TEST_F(BridgeRouterTest, RouterWithoutListenersDeliversItsBatches) {
    RouterLink one;
    one.hostSendsBatch(2, probeRequest(1));
    // 0x10002 is mode 2 with the additional bit 0x10000; the router has to read the mode without
    // it.
    one.hostSendsBatch(0x10002, probeRequest(2));
    ASSERT_TRUE(one.clientChild->waitForRequests(2, kWaitMs));
    // And the router's own requests reach the host as a bridge's do.
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(one.clientChild), kProbe);
    out.getChannel()->writeInt(3);
    out.flush();
    out.end();
    EXPECT_TRUE(one.hostChild->waitForRequests(1, kWaitMs));
}

TEST_F(BridgeRouterTest, ListenerBookkeeping) {
    RouterLink one;
    RouterLink two;
    CS_BridgeRouter& router = *one.router.get();
    // Receives the router from findListener() and takeListener(). The first calls run on an empty
    // list and must report false, as must a null router.
    CS_RCPtr<CS_BridgeRouter*> found;
    EXPECT_FALSE(router.findListener(two.router.get(), found));
    EXPECT_FALSE(router.removeListener(two.router.get()));
    EXPECT_FALSE(router.removeListener(nullptr));
    EXPECT_FALSE(router.takeListener(found));
    EXPECT_FALSE(router.addListener(CS_RCPtr<CS_BridgeRouter*>()));

    // Stands in for versions received from a listener's side, so that the removal of the last
    // listener has something to clear.
    router.setClassVersions(peerVersions(4), 1);
    ASSERT_TRUE(router.getClassVersionMap());
    ASSERT_TRUE(router.addListener(two.router));
    ASSERT_TRUE(router.addListener(two.router));  // the same key once
    EXPECT_EQ(router.getListenerCount(), 1u);
    EXPECT_TRUE(router.findListener(two.router.get(), found));
    EXPECT_EQ(found.get(), two.router.get());
    // Counts by the listeners' own filters: disabling the filter of two brings the count on one
    // down to 0, though the listener stays registered.
    EXPECT_EQ(router.getEnabledListenerCount(), 1);
    two.router->getDataFilter()->setEnabled(false);
    EXPECT_EQ(router.getEnabledListenerCount(), 0);
    // The last listener takes the versions that came from its side with it.
    EXPECT_TRUE(router.removeListener(two.router.get()));
    EXPECT_FALSE(router.getClassVersionMap());

    ASSERT_TRUE(router.addListener(two.router));
    // Unlike findListener(), this hands the listener out and takes it off the list in one call.
    EXPECT_TRUE(router.takeListener(found));
    EXPECT_EQ(found.get(), two.router.get());
    EXPECT_EQ(router.getListenerCount(), 0u);
}

TEST_F(BridgeRouterTest, DataFilterAcceptsWhenBothRoutersAreGiven) {
    RouterLink one;
    RouterLink two;
    CS_DataFilter filter;
    EXPECT_TRUE(filter.isEnabled());
    const int modes[] = {0, 2, 3, 5, 6};
    // The mode makes no difference to this filter: both routers must be given, and that is all it
    // asks.
    for (int mode : modes) {
        EXPECT_TRUE(filter.accept(one.router.get(), two.router.get(), mode));
        EXPECT_FALSE(filter.accept(nullptr, two.router.get(), mode));
        EXPECT_FALSE(filter.accept(one.router.get(), nullptr, mode));
    }
    filter.setEnabled(false);
    // The enabled flag does not enter into accept() either; it shows in the count of enabled
    // listeners.
    EXPECT_TRUE(filter.accept(one.router.get(), two.router.get(), 2));
    // setDataFilter() returns the filter it replaces. The router's own one must go back before the
    // test ends, because the local filter is destroyed before the link that would still point to
    // it.
    CS_DataFilter* own = one.router->setDataFilter(&filter);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(one.router->getDataFilter(), &filter);
    EXPECT_EQ(one.router->setDataFilter(own), &filter);
}

// The host asks the client's factory for a router, as any host may since the
// client registers the class, and then names a target for it.
TEST(BridgeRouterOverLoopback, RouterMadeByTheHostStaysLocal) {
    LoopbackBridgePair link;
    CS_Class* registered = nullptr;
    ASSERT_TRUE(CS_ComponentServer::getInstance()->findClass(CS_BridgeRouter::kClassName, registered));
    CS_RCPtr<CS_Connection*> hostConnection = link.hostConnection();
    // The host numbers its own components apart from the client's.
    hostConnection->setIdRange(0x30000001u, 0x3FFFFFFFu);
    CS_RCPtr<CS_ClassFactoryNode*> node =
        hostConnection->getClassFactory(CS_Bridge::kClassName, CS_BridgeRouter::kClassName, true);
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(node.get()));
    ASSERT_TRUE(factory);
    CS_RCPtr<CS_Component*> made = factory->newInstance(0);
    CS_RCPtr<CS_Bridge*> hostBridge(dynamic_cast<CS_Bridge*>(made.get()));
    ASSERT_TRUE(hostBridge);

    // The client's half: below the client's factory of the pair, under the same ids.
    CS_RCPtr<CS_BridgeRouter*> router;
    // The client's half appears once the other side has handled the creation, so the lookup is
    // repeated. A lookup that throws because a component is not there yet counts as one more
    // failed try; the wait ends when the router has been found.
    ASSERT_TRUE(waitUntil([&] {
        try {
            CS_RCPtr<CS_Component*> clientFactory = link.client()->getChildComponent(factory->getId());
            router =
                dynamic_cast<CS_BridgeRouter*>(clientFactory->getChildComponent(hostBridge->getId()).get());
        } catch (...) {
        }
        return static_cast<bool>(router);
    }));
    EXPECT_NO_THROW(hostBridge->connectToBridgeTarget(L"relay.example.com"));
    EXPECT_TRUE(router->isLocal());
    EXPECT_EQ(router->getListenerCount(), 0u);

    // Its channels carry the session as a plain bridge's would.
    CS_RCPtr<ScriptedComponent*> clientHalf =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(router), kChildId, L"Test::Client");
    CS_RCPtr<ScriptedComponent*> hostHalf =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(hostBridge), kChildId, L"Test::Host");
    {
        // The inner block ends the life of the request object before the bridges below it are
        // finished.
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(hostHalf), kProbe);
        out.getChannel()->writeInt(1);
        out.flush();
        out.end();
    }
    EXPECT_TRUE(clientHalf->waitForRequests(1, kWaitMs));
    CS_RCPtr<CS_Bridge*> clientBridge(router);
    // As in RouterLink, the typed reference is given up first, so that clientBridge is the one
    // this test holds while the bridge finishes.
    router = nullptr;
    finishBridge(clientBridge);
    finishBridge(hostBridge);
}

// --- relaying ------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    int32_t headerWord;
    // Chooses the expected receiver: the host child of the far link if true, the client child of
    // the near link if false.
    bool relayed;
};

// Lets the test framework print a case by its name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

class RouterModes : public BridgeRouterTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RouterModes, RelaysUnchangedUnlessTheModeStaysLocal) {
    const ModeCase& c = GetParam();
    RouterLink one;
    RouterLink two;
    link(one, two);
    one.hostSendsBatch(c.headerWord, probeRequest(77));
    // The batch reaches the far side's host as its own bridge would have sent it.
    ScriptedComponent* receiver = c.relayed ? two.hostChild.get() : one.clientChild.get();
    // The child on the path not taken must stay empty, so a batch that is both relayed and
    // delivered here fails the test.
    ScriptedComponent* other = c.relayed ? one.clientChild.get() : two.hostChild.get();
    ASSERT_TRUE(receiver->waitForRequests(1, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return one.pair().client().failureCount() == 0; }, 50));
    EXPECT_TRUE(other->receivedIds().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RouterModes,
                         ::testing::Values(ModeCase{"Mode2", 2, true}, ModeCase{"Mode3", 3, true},
                                           ModeCase{"Mode2NotFlushed", 0x10002, true},
                                           ModeCase{"Mode5", 5, false}, ModeCase{"Mode6", 6, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST_F(BridgeRouterTest, FrameworkRequestOfARouterPeerIsAnsweredHere) {
    // The peer is a router too: its refresh travels in mode 6 and is answered
    // by this router, not passed on.
    RouterLink one(true);
    RouterLink two;
    link(one, two);
    // refresh() waits for its answer, so its return without an exception shows that the near
    // router replied.
    EXPECT_NO_THROW(one.peer->refresh(kWaitMs));
    EXPECT_TRUE(two.hostChild->receivedIds().empty());
}

TEST_F(BridgeRouterTest, RouterWithoutFilterRelaysNothing) {
    RouterLink one;
    RouterLink two;
    link(one, two);
    // The router's own filter is kept aside, because the second half of the test needs it back.
    CS_DataFilter* own = one.router->setDataFilter(nullptr);
    one.hostSendsBatch(2, probeRequest(5));
    // A batch that stays here shows that the one before it has been read.
    one.hostSendsBatch(6, probeRequest(50));
    ASSERT_TRUE(one.clientChild->waitForRequests(1, kWaitMs));
    one.router->setDataFilter(own);
    one.hostSendsBatch(2, probeRequest(6));
    ASSERT_TRUE(two.hostChild->waitForRequests(1, kWaitMs));
    // The extra 100 ms give the first batch a chance to turn up late; just the one sent after the
    // filter came back may arrive.
    EXPECT_FALSE(two.hostChild->waitForRequests(2, 100));
    // The one request here is the mode 6 batch. The mode 2 batch sent without a filter was thus
    // neither relayed nor delivered locally: it was dropped.
    EXPECT_EQ(one.clientChild->receivedIds().size(), 1u);
}

TEST_F(BridgeRouterTest, EachListenersPeerGetsABlockOfItsOwn) {
    RouterLink one;
    RouterLink two;
    RouterLink three;
    link(one, two);
    link(one, three);
    NullListener listener;
    // The registry is shared by the whole process and the listener lives on this stack, so it must
    // be removed again before the test returns.
    CS_ChannelListenerRegistry::add(&listener);
    for (RouterLink* far : {&two, &three}) {
        // Each far host knows the listener under the same id, so the id that the first host sends
        // can be resolved there.
        far->hostRoot()->addSessionObject(kListenerId, static_cast<CS_ChannelListener*>(&listener));
    }
    // Whatever block the host grants, the listeners' peers get 0 and 256, 255 ids each.
    ASSERT_TRUE(one.peer->sendChannelListener(kListenerId));
    ASSERT_TRUE(waitUntil([&] {
        return two.peer->getListenerId() == kListenerId && three.peer->getListenerId() == kListenerId;
    }));
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    scope.server().getIdRange(minimum, maximum);
    // Upper bounds are compared as offsets from the server's minimum. The first block starts at 0
    // and ends at 255, the second starts at 256 and ends at 511. A set is used because the order
    // in which the two listeners are served does not matter, and 64 bits keep the subtraction from
    // wrapping.
    std::set<int64_t> blocks = {static_cast<int64_t>(two.peer->getUpperIdBound()) - minimum,
                                static_cast<int64_t>(three.peer->getUpperIdBound()) - minimum};
    EXPECT_EQ(blocks, (std::set<int64_t>{255, 511}));
    // The router itself took no block.
    EXPECT_EQ(one.router->getListenerId(), 0);
    CS_ChannelListenerRegistry::remove(&listener);
}

TEST_F(BridgeRouterTest, ClassVersionsGoOnToTheListenersPeers) {
    RouterLink one;
    RouterLink two;
    link(one, two);
    CS_ClassVersionMap versions;
    versions.set(L"Test::Relayed", CS_Version(4, 0, 7, 0));
    ASSERT_TRUE(one.peer->setClassVersions(versions, 2));
    CS_Version seen;
    // The versions cross two connections, from the first host to its router and from the second
    // router to its host, so their arrival has to be awaited.
    EXPECT_TRUE(waitUntil([&] {
        std::shared_ptr<CS_ClassVersionMap> map = two.peer->getClassVersionMap();
        return map && map->get(L"Test::Relayed", seen);
    }));
    EXPECT_EQ(seen, CS_Version(4, 0, 7, 0));
    // The near router may have no map at all, hence the check before get(). It passes the versions
    // on without keeping them for itself.
    EXPECT_FALSE(one.router->getClassVersionMap() &&
                 one.router->getClassVersionMap()->get(L"Test::Relayed", seen));
}

// --- failures and release ---------------------------------------------------------------------

TEST_F(BridgeRouterTest, HostChosenBatchSizesAreBounded) {
    RouterLink one;
    RouterLink two;
    link(one, two);
    struct Case {
        int32_t byteCount;
        int32_t requestCount;
    };
    // One byte over the limit, the largest int, a negative byte count, a negative request count,
    // and five requests announced in four bytes, which is more requests than bytes.
    const Case cases[] = {
        {CS_BridgeRouter::kMaxRelayBytes + 1, 1}, {0x7FFFFFFF, 1}, {-1, 0}, {4, -1}, {4, 5}};
    int failures = 0;
    for (const Case& c : cases) {
        // No body follows, so each refusal rests on the two counts.
        one.hostSendsRaw(2, c.byteCount, c.requestCount, {});
        ++failures;
        // The failure count never goes back, so each case must raise it by exactly one before the
        // next is sent.
        EXPECT_TRUE(waitUntil([&] { return one.pair().client().failureCount() == failures; }))
            << c.byteCount << " " << c.requestCount;
        EXPECT_EQ(one.pair().client().lastFailureId(), CS_Bridge::kErrOutOfRange);
    }
    EXPECT_TRUE(two.hostChild->receivedIds().empty());
    // The router still relays what is well formed.
    one.hostSendsBatch(2, probeRequest(8));
    EXPECT_TRUE(two.hostChild->waitForRequests(1, kWaitMs));
}

TEST_F(BridgeRouterTest, ListenerThatCannotBeReachedIsReleased) {
    RouterLink one;
    RouterLink two;
    link(one, two);
    // Takes the connection from the far router, so that relaying to it fails while it is still
    // listed as a listener.
    two.clientRoot()->setChannel(CS_RCPtr<CS_Channel*>());
    one.hostSendsBatch(2, probeRequest(9));
    ASSERT_TRUE(waitUntil([&] { return one.pair().client().failureCount() == 1; }));
    CS_Component::ReleaseMethod* method = two.router->getReleaseMethod();
    ASSERT_NE(method, nullptr);
    // The release happens on the serving thread after the failed relay, so the reason is awaited.
    // 13 tells it from the 5 used by the tests themselves.
    EXPECT_TRUE(waitUntil([&] { return method->getReleaseReason(nullptr) == 13; }));
    // Puts the channel back, so that the destructor of the link finds the connection as it was
    // built.
    two.clientRoot()->setChannel(two.pair().clientChannel());
}

TEST_F(BridgeRouterTest, SuspendingARouterReleasesIt) {
    RouterLink one;
    // The released router has no channel left to answer on: the host does not wait.
    CS_RCPtr<CS_Channel*> channel = one.pair().hostChannel();
    CS_OutRequest suspend(CS_RCPtr<CS_ComponentNode*>(one.peer), CS_REQ_SUSPEND);
    suspend.flush();
    suspend.end();
    CS_Component::ReleaseMethod* method = one.router->getReleaseMethod();
    ASSERT_NE(method, nullptr);
    // Reason 27 marks a release caused by the suspend request. The router leaves its parent as
    // well, which is awaited separately below.
    EXPECT_TRUE(waitUntil([&] { return method->getReleaseReason(nullptr) == 27; }));
    EXPECT_TRUE(waitUntil([&] { return !one.router->getParentComponent(); }));
}

TEST_F(BridgeRouterTest, ReleaseUnlinksAndReleasesOwnedListeners) {
    struct Case {
        bool owns;
        bool listenerReleased;
    };
    const Case cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        // Each case needs its own links, because a released router cannot be used for the next
        // one.
        RouterLink one;
        RouterLink two;
        link(one, two);
        one.router->setOwnsListeners(c.owns);
        EXPECT_TRUE(one.router->release(CS_Component::kReleaseLocal, 5));
        EXPECT_EQ(one.router->getListenerCount(), 0u);
        // Unlinking works in both directions and does not depend on ownership: the far router
        // forgets the released one even when it lives on.
        EXPECT_EQ(two.router->getListenerCount(), 0u);
        // An owned listener is released with the same reason, 5; for one that is not owned, 0
        // shows that no release was asked for.
        EXPECT_EQ(two.router->getReleaseMethod()->getReleaseReason(nullptr), c.listenerReleased ? 5 : 0);
    }
}

TEST_F(BridgeRouterTest, DuplicateNeedsARouterUnderTheSourceId) {
    RouterLink one;
    CS_ClassVersionMap first;
    CS_ClassVersionMap second;
    // The bridge's id names the router itself (no listeners: nothing to pair);
    // any other id names no router.
    EXPECT_TRUE(one.router->duplicate(kBridgeId, kWaitMs, first, second));
    // kBridgeId + 1 is 6, the number that the log line below must name.
    EXPECT_FALSE(one.router->duplicate(kBridgeId + 1, kWaitMs, first, second));
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Failed to duplicate bridge 6.")) << narrow(scope.log());
}

}  // namespace
