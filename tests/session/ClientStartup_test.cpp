/*
 * Runs the client start-up in a temporary home and checks what it leaves in process-wide state:
 * the component server's class registry, the log manager and the session map. The first tests call
 * startClientComponents and then registerClientClasses; the later ones go through
 * scThread::setArgs, which also turns the argument list into the thread's session record. Threads
 * made there have to be run to their end, and the fixture takes the start-ups back afterwards.
 */
#include "ClientStartup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_ComponentServer.h"
#include "ClientLogManager.h"
#include "ClientSessionMap.h"
#include "ConnectionTestScope.h"
#include "SessionInstantiator.h"
#include "Session_c.h"
#include "TempHome.h"
#include "scThread.h"

namespace {

// Undoes the extra start-ups of the component server that the client start makes.
class StartupTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the temporary home and the connection
    // scope still exist while the server and the log manager shut down.
    ~StartupTest() override {
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
    }

    // A failed ASSERT ends this helper and not the calling test. For the session class the
    // registry has to hold the very object that getSessionClass returns; the table's names are
    // just checked for presence.
    void expectClassesRegistered() {
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        ASSERT_NE(server, nullptr);
        CS_Class* found = nullptr;
        ASSERT_TRUE(server->findClass(Session_c::kClassName, found));
        EXPECT_EQ(found, ClientStartup::getSessionClass());
        EXPECT_EQ(found->getVersion().getRevision(), 13);
        for (int i = 0; i < ClientClassTable::count(); ++i) {
            const wchar_t* name = ClientClassTable::entries()[i].classIdentifier;
            EXPECT_TRUE(server->findClass(name, found));
        }
    }

    // A session thread without its instantiator ends at once when started; so
    // no thread is left that was never started.
    static void end(const CS_RCPtr<scThread*>& thread) {
        void* entry = nullptr;
        // Taking the entry out of the map leaves its deletion to this function. The entry is a
        // void pointer, so the cast is needed for the right destructor to run.
        if (scThread::instantiatorMap()->remove(static_cast<unsigned long>(thread->getInstantiatorNumber()),
                                                entry))
            delete static_cast<SessionInstantiator*>(entry);
        // The capture spans the thread's whole run, so its output stays out of the test log.
        testing::internal::CaptureStdout();
        thread->start();
        EXPECT_EQ(thread->waitForStop(10000), 0);
        testing::internal::GetCapturedStdout();
    }

    zvtest::TempHome home;
    zvtest::ConnectionTestScope scope;
    // Declared after scope and so read after scope is built: start-ups made by the scope itself
    // are not undone by the destructor above.
    const int32_t startups = CS_ComponentServer::getStartupCount();
};

TEST_F(StartupTest, EveryClientClassIsRegistered) {
    ASSERT_TRUE(ClientStartup::startClientComponents());
    ClientStartup::registerClientClasses();
    expectClassesRegistered();
    EXPECT_TRUE(ClientLogManager::getInstance());
    EXPECT_TRUE(ClientSessionMap::get());
}

TEST_F(StartupTest, WithoutALogFolderEverythingElseStarts) {
    const std::string file = home.path() + "/file";
    { std::ofstream(file.c_str()) << "x"; }
    // HOME now names a regular file, under which no folder can be made. The start still has to
    // report true, with the log manager as the one part missing.
    setenv("HOME", file.c_str(), 1);
    EXPECT_TRUE(ClientStartup::startClientComponents());
    ClientStartup::registerClientClasses();
    setenv("HOME", home.path().c_str(), 1);
    EXPECT_FALSE(ClientLogManager::getInstance());
    expectClassesRegistered();
    EXPECT_TRUE(ClientSessionMap::get());
}

TEST_F(StartupTest, ASecondStartRegistersAgainAndReplacesTheSessionMap) {
    ASSERT_TRUE(ClientStartup::startClientComponents());
    ClientStartup::registerClientClasses();
    const auto firstMap = ClientSessionMap::get();
    SessionInstantiator* firstClass = ClientStartup::getSessionClass();
    ASSERT_TRUE(ClientStartup::startClientComponents());
    ClientStartup::registerClientClasses();
    // A second start builds new objects. The registry check below compares against the new class
    // object, so an entry left at the first one would fail.
    EXPECT_NE(ClientSessionMap::get(), firstMap);
    EXPECT_NE(ClientStartup::getSessionClass(), firstClass);
    expectClassesRegistered();
}

TEST_F(StartupTest, TheSessionClassMakesSessionComponents) {
    ASSERT_TRUE(ClientStartup::startClientComponents());
    SessionInstantiator* classObject = ClientStartup::getSessionClass();
    CS_ComponentNode* made = classObject->newInstance();
    ASSERT_NE(dynamic_cast<Session_c*>(made), nullptr);
    EXPECT_EQ(dynamic_cast<Session_c*>(made)->getStatus(), 0x01u);
    EXPECT_TRUE(classObject->release(made));
    EXPECT_FALSE(classObject->release(nullptr));
}

TEST_F(StartupTest, SetArgsFillsTheSessionRecord) {
    const std::string authority(300, 'd');
    const char* argv[] = {"/opt/zentrova/client",
                          "-h",
                          "a;b",
                          "-nc",
                          "-sessionID",
                          "17",
                          "-serverID",
                          "-2",
                          "-authority",
                          authority.c_str(),
                          "-credentials",
                          "\"s e c\"",
                          "-hp",
                          "600",
                          "-autoreconnect",
                          "0",
                          "-connectretry",
                          "4",
                          nullptr};
    const int argc = static_cast<int>(sizeof argv / sizeof argv[0]) - 1;
    CS_RCPtr<scThread*> thread(new scThread());
    ASSERT_TRUE(thread->setArgs(argc, argv));
    const SessionParameters& p = thread->parameters();
    EXPECT_EQ(p.hostList, "a;b");
    EXPECT_EQ(p.sessionNumber, 17);
    // -2 is kept as its 32-bit pattern: 4294967296 - 2 = 0xFFFFFFFE.
    EXPECT_EQ(p.serverId, 0xFFFFFFFEu);
    EXPECT_EQ(p.authority, std::wstring(259, L'd'));
    // The argument has quotes of its own and contains blanks, so the line holds ""s e c"". The
    // value starts after the first quote and ends at the second, which follows at once: found, but
    // empty.
    ASSERT_TRUE(p.credentials);
    EXPECT_EQ(*p.credentials, L"");  // the quoted argument was quoted once more
    const int32_t version[4] = {6, 2, 3, 32554};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.clientVersion[i], version[i]);
    EXPECT_EQ(p.commandLine.substr(0, 35), L"-h a;b -nc -sessionID 17 -serverID ");
    EXPECT_EQ(thread->getCompression(), 0);
    EXPECT_EQ(thread->getDefaultPort(), 600);
    EXPECT_EQ(thread->getReconnectLimit(), 0);
    EXPECT_EQ(thread->getConnectRetryLimit(), 4);
    // This test never called ClientStartup to register anything, so setArgs itself did the
    // registration.
    expectClassesRegistered();

    // Each session thread has an instantiator of its own under the next number.
    CS_RCPtr<scThread*> second(new scThread());
    ASSERT_TRUE(second->setArgs(argc, argv));
    EXPECT_EQ(second->getInstantiatorNumber(), thread->getInstantiatorNumber() + 1);
    void* entry = nullptr;
    ASSERT_TRUE(scThread::instantiatorMap()->find(static_cast<unsigned long>(second->getInstantiatorNumber()),
                                                  entry));
    EXPECT_NE(entry, nullptr);
    second->releaseResources();
    EXPECT_FALSE(
        scThread::instantiatorMap()->find(static_cast<unsigned long>(second->getInstantiatorNumber())));
    EXPECT_TRUE(
        scThread::instantiatorMap()->find(static_cast<unsigned long>(thread->getInstantiatorNumber())));
    // The entry of second is already gone, so end finds nothing to delete for it.
    end(second);
    end(thread);
}

TEST_F(StartupTest, CredentialsWithoutQuotes) {
    // The authority has quotes but no blank, so it goes into the line as given and the lookup
    // takes off the one pair.
    const char* argv[] = {"client", "-nc", "-credentials", "user:pw", "-authority", "\"dom\"", nullptr};
    CS_RCPtr<scThread*> thread(new scThread());
    ASSERT_TRUE(thread->setArgs(6, argv));
    ASSERT_TRUE(thread->parameters().credentials);
    EXPECT_EQ(*thread->parameters().credentials, L"user:pw");
    EXPECT_EQ(thread->parameters().authority, L"dom");
    EXPECT_EQ(thread->parameters().commandLine, L"-nc -credentials user:pw -authority \"dom\"");
    end(thread);
}

}  // namespace
