/*
 * Checks how the client half of a session component suspends and resumes, by comparing the
 * messages it sends with exact hex strings. A resume asks the host for a new remote half, and the
 * first one also has a factory made for it. The host side is a pipe that never answers by itself:
 * tests read requests from toHost(), and play the host by writing to toClient() and calling
 * processAvailable(). Component ids are part of the expected bytes, so the order in which
 * components are made matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_ComponentClass.h"
#include "CS_IdManager.h"
#include "CS_SessionComponent.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"
#include "TestHostTree.h"

using zvtest::ClientRootComponent;
using zvtest::hexBytes;
using zvtest::toHex;

namespace {

constexpr const wchar_t* kSessionC = L"Test::Session_c";
constexpr const wchar_t* kSessionS = L"Test::Session_s";

// A string argument: 16-bit byte count and the ASCII bytes.
std::string utf(const char* text) {
    // The high byte of the count is a fixed 00, so the text must stay below 256 bytes.
    // "Test::Session_s" has 15 characters and gives 00 0F 54 65 and so on.
    std::string hex;
    char piece[8];
    std::snprintf(piece, sizeof piece, "%02X %02X", 0, static_cast<unsigned>(std::string(text).size()));
    hex += piece;
    for (const char* p = text; *p != 0; ++p) {
        std::snprintf(piece, sizeof piece, " %02X", static_cast<unsigned char>(*p));
        hex += piece;
    }
    return hex;
}

// A client root that owns the client channel, a scripted host that only
// receives: the tests read what the client sent straight from the pipe.
class SessionComponentTest : public ::testing::Test {
protected:
    // Registers the class objects before the first component is made. The root gets its channel
    // last, because the pair that holds the channel is itself built around the root.
    void SetUp() override {
        scope.server().registerClass(CS_Component::kClassName, &componentClass);
        scope.server().registerClass(CS_ClassFactory::kClassName, &factoryClass);
        scope.server().registerClass(kSessionC, &sessionClass);
        root = new ClientRootComponent();
        root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::ClientRoot", nullptr, nullptr);
        root->initialize();
        CS_ClassVersionMap hostVersions;
        hostVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
        hostVersions.set(kSessionS, CS_Version(4, 0, 0, 0));
        root->setClassVersions(hostVersions, 1);
        pair.reset(new zvtest::MemoryChannelPair(
            CS_RCPtr<CS_ComponentNode*>(root),
            CS_RCPtr<CS_ComponentNode*>(new zvtest::TestComponent(L"Test::Host"))));
        root->setChannel(pair->clientChannel());
    }

    // Undoes SetUp backwards: the root is released while its channel still exists, then lets go of
    // the channel, and only then is the pair destroyed.
    void TearDown() override {
        root->release(CS_Component::kReleaseLocal, 5);
        root->setChannel(CS_RCPtr<CS_Channel*>());
        pair.reset();
    }

    // Makes a session in the order a component needs: instance, onCreate, initialize. Without a
    // parent it gets id 0 and no place in the tree. The instance comes from sessionClass in either
    // case; classObject is only what the session is told about its class, and may be null.
    CS_RCPtr<CS_Component*> makeSession(bool withParent, const wchar_t* remote, CS_Class* classObject) {
        CS_RCPtr<CS_Component*> session(dynamic_cast<CS_Component*>(sessionClass.newInstance()));
        int32_t id = withParent ? static_cast<int32_t>(root->getIdManager()->allocate()) : 0;
        session->onCreate(withParent ? CS_RCPtr<CS_Component*>(root) : CS_RCPtr<CS_Component*>(), id,
                          kSessionC, remote, classObject);
        session->initialize();
        return session;
    }

    // Empties the pipe, with an empty message as the end mark. A second call therefore returns
    // only what was sent since the first.
    std::vector<std::string> sentMessages() {
        std::vector<std::string> messages;
        for (;;) {
            std::vector<uint8_t> message = pair->toHost().takeMessage();
            if (message.empty()) return messages;
            messages.push_back(toHex(message));
        }
    }

    zvtest::FrameworkTestScope scope{1, 100};
    CS_ComponentClass componentClass;
    CS_ClassFactoryClass factoryClass;
    CS_SessionComponentClass sessionClass;
    CS_RCPtr<ClientRootComponent*> root;
    std::unique_ptr<zvtest::MemoryChannelPair> pair;
};

// 0x1001 to the root: factory id 2, the host's pair, the client class's version 4.0.0.0.
const std::string kCreatePeerFactory =
    "40 00 A0 01 02 " + utf("Test::Session_s") + " " + utf("Test::Session_c") + " 00 04 00 00 00 00 00 00";
// Factory request 1 to the factory at [2]: make the host half under id 1.
const std::string kNewRemoteHalf = "40 01 02 01 01";

TEST_F(SessionComponentTest, EveryResumeMakesTheRemoteHalfAnew) {
    CS_RCPtr<CS_Component*> session = makeSession(true, kSessionS, &sessionClass);
    // The expected messages have this id written into them, and the factory made later takes the
    // next one, 2.
    ASSERT_EQ(session->getId(), 1);
    ASSERT_TRUE(session->onSuspend());
    EXPECT_TRUE(session->isSuspended());
    // The root still has its channel, but a suspended session does not give it out.
    EXPECT_FALSE(session->getChannel(true));

    ASSERT_TRUE(session->onResume(CS_Component::ClientRoles(6)));
    EXPECT_FALSE(session->isSuspended());
    EXPECT_TRUE(session->getChannel(true));
    EXPECT_EQ(sentMessages(), (std::vector<std::string>{kCreatePeerFactory, kNewRemoteHalf}));

    // The factory is there now: only the remote half is asked for, under the same id.
    ASSERT_TRUE(session->onResume(CS_Component::ClientRoles(6)));
    EXPECT_EQ(sentMessages(), std::vector<std::string>{kNewRemoteHalf});
}

TEST_F(SessionComponentTest, TheHostsResumeRequestIsAnsweredAfterTheRemoteHalfIsAskedFor) {
    CS_RCPtr<CS_Component*> session = makeSession(true, kSessionS, &sessionClass);
    ASSERT_TRUE(session->onSuspend());
    // 0x1005 to [1] with the roles 6 as a compact integer (host revision 4).
    pair->toClient().write(hexBytes("40 01 01 A0 05 06"));
    pair->toClient().endMessage();
    ASSERT_EQ(pair->client().processAvailable(), 1);
    // The answer 0x1002 with 01 for success has to come last, so that the host has been asked for
    // the new half before it learns that the resume worked.
    EXPECT_EQ(sentMessages(),
              (std::vector<std::string>{kCreatePeerFactory, kNewRemoteHalf, "40 01 01 A0 02 01"}));
    EXPECT_FALSE(session->isSuspended());
}

TEST_F(SessionComponentTest, AResumeThatCannotMakeTheRemoteHalfLeavesItSuspended) {
    // Each case takes away one thing the remake needs: the class object, the remote class name or
    // the parent. Without a parent the session cannot be reached by a path from the root, so the
    // host's request is left out there.
    const struct {
        const char* name;
        bool withParent;
        const wchar_t* remote;
        bool withClassObject;
        int error;
        bool answered;  // whether the host can address it
    } cases[] = {
        {"no class object", true, kSessionS, false, CS_ERR_INVALID_STATE, true},
        {"no remote class", true, nullptr, true, CS_ERR_INVALID_STATE, true},
        {"no parent", false, kSessionS, true, CS_Component::CS_ERR_CHILD_NOT_FOUND, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CS_RCPtr<CS_Component*> session =
            makeSession(c.withParent, c.remote, c.withClassObject ? &sessionClass : nullptr);
        ASSERT_TRUE(session->onSuspend());
        // Forgets the error and log of the previous case, so that what is found below comes from
        // this resume.
        zvtest::FrameworkTestScope::clearLastError();
        scope.clearLog();
        EXPECT_FALSE(session->onResume(CS_Component::ClientRoles(6)));
        EXPECT_TRUE(session->isSuspended());
        EXPECT_EQ(zvtest::FrameworkTestScope::lastError(), c.error);
        scope.report();
        EXPECT_TRUE(
            scope.logContains(L"Stack Trace: CS_SessionComponent::onResume(clientRoles = 6, localClassName = "
                              L"Test::Session_c)"));
        if (c.answered) {
            char path[8];
            std::snprintf(path, sizeof path, "%02X", static_cast<unsigned>(session->getId()));
            // The same resume again, this time asked for by the host, which must get the failure
            // as an answer.
            pair->toClient().write(hexBytes(("40 01 " + std::string(path) + " A0 05 06").c_str()));
            pair->toClient().endMessage();
            // The pipe has not been read since the direct onResume, so the single reply expected
            // below also proves that neither attempt asked for a factory or a remote half. 97 46
            // is 23 * 128 + 70 = 3014.
            ASSERT_EQ(pair->client().processAvailable(), 1);
            // ok false and the error 3014 (97 46).
            EXPECT_EQ(sentMessages(),
                      std::vector<std::string>{"40 01 " + std::string(path) + " A0 02 00 97 46"});
            EXPECT_TRUE(session->isSuspended());
        }
        // For the case without a parent this is the check that the failed resume sent nothing.
        EXPECT_TRUE(sentMessages().empty());
        session->release(CS_Component::kReleaseLocal, 5);
    }
}

}  // namespace
