/*
 * Sends a host's file requests through a connection to a client's drive component, then checks the
 * replies and the files on disk. The fixture joins both ends in one process and lets the host
 * create the component through a class factory. The helpers write a request's arguments in wire
 * order and decode a reply that starts with a byte, 1 for success, and otherwise goes on with an
 * int error code. One test follows files and handles through normal use, the other tries paths
 * that lead out of the drive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "ConnectionTestScope.h"
#include "DriveTestEnvironment.h"
#include "TQPClientNegotiator.h"
#include "TestFileIOServer.h"
#include "TestHost.h"
#include "drives/FileIOClient.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
// A request without a handler stays unanswered; this long is enough to tell.
constexpr uint32_t kNoReplyMs = 200;

using Status = TestFileIOServer::Status;

// The text is copied before freeString releases what readUTF returned; a null text becomes an
// empty string.
std::wstring readString(CS_Channel& c) {
    wchar_t* text = c.readUTF();
    std::wstring out = text != nullptr ? text : L"";
    CS_Channel::freeString(text);
    return out;
}

// The host's file redirector on the test host talks to the client's drive
// component, which the host made through its class factory.
class DrivesEndToEnd : public ::testing::Test {
protected:
    // The order matters: both classes are registered before the connection is made, the session is
    // awaited before its connection is used, and the factory is asked for only once the client is
    // duplex.
    void SetUp() override {
        mkdir((env.home() + "/Docs").c_str(), 0755);
        DriveTestEnvironment::write(env.home() + "/Docs/ten.txt", "0123456789");
        // Two links inside the drive lead out of it, one to a folder and one to the canary itself.
        ASSERT_EQ(symlink(env.outside().c_str(), (env.home() + "/out").c_str()), 0);
        ASSERT_EQ(symlink(env.canary().c_str(), (env.home() + "/canarylink").c_str()), 0);

        ASSERT_TRUE(registerFileIOClientClass());
        registered = true;
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->registerClass(TestFileIOServer::kClassName, &serverClass));

        client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(0x3A01, nullptr));
        client->connect(TestHost::kHostName, host.port(), negotiator);
        session = host.waitForSession(kWaitMs);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitReady(kWaitMs));
        ASSERT_TRUE(session->started());
        // Duplex mode can come later than the session's start, so the client is polled, at most
        // 1000 times 5 ms, about 5 seconds. The check after the loop turns a timeout into a
        // failure.
        for (int i = 0; i < 1000 && client->getMode() != CS_ChannelConnection::kDuplex; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(client->getMode(), CS_ChannelConnection::kDuplex);

        // A host numbers its components in a range of its own.
        session->connection()->setIdRange(0x30000001u, 0x3FFFFFFFu);
        CS_RCPtr<CS_ClassFactoryNode*> node = session->connection()->getClassFactory(
            TestFileIOServer::kClassName, FileIOClient::kClassName, true);
        // The cast gives null if the node is of another kind, and the next check stops the test
        // before it is used.
        CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(node.get()));
        ASSERT_TRUE(factory);
        CS_RCPtr<CS_Component*> made = factory->newInstance(0);
        drives = CS_RCPtr<TestFileIOServer*>(dynamic_cast<TestFileIOServer*>(made.get()));
        ASSERT_TRUE(drives);
    }

    // Google Test runs this even when SetUp stopped at a failed assertion, so the pointers are
    // tested before use. The component is released while the connection still stands; the classes
    // go last, after the session has had time to close.
    void TearDown() override {
        ConnectionTestScope::report();
        if (HasFailure()) {
            const std::wstring log = scope.logText();
            std::printf("%s\n", std::string(log.begin(), log.end()).c_str());
        }
        if (drives) drives->release(CS_Component::kReleaseBoth, 5);
        drives = nullptr;
        if (client) CS_Connection::destroy(client, true);
        if (session) session->waitClosed(kWaitMs);
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* removed = nullptr;
            server->unregisterClass(TestFileIOServer::kClassName, removed);
        }
        if (registered) unregisterFileIOClientClass();
    }

    // The handle is set to 0 first, so a refusal does not leave the caller with the handle of an
    // earlier open.
    Status open(const std::wstring& path, int access, int share, int disposition, int64_t& handle) {
        Status status;
        handle = 0;
        const bool answered = drives->call(
            1,
            [&](CS_Channel& c) {
                c.writeUTF(path.c_str());
                c.writeByte(access);
                c.writeByte(share);
                c.writeByte(disposition);
                c.writeInt(0);
            },
            [&](CS_Channel& c) {
                status.ok = c.readByte() == 1;
                if (status.ok) {
                    handle = c.readLong();
                } else {
                    status.error = c.readInt();
                }
            },
            kWaitMs);
        // A missing reply is marked -1, a code no check here expects, so a timeout cannot pass for
        // an expected refusal.
        if (!answered) status.error = -1;
        return status;
    }
    Status pathRequest(CS_RequestId id, const std::wstring& path) {
        return drives->callStatus(
            id, [&](CS_Channel& c) { c.writeUTF(path.c_str()); }, kWaitMs);
    }
    Status twoPaths(CS_RequestId id, const std::wstring& from, const std::wstring& to, int32_t flag) {
        return drives->callStatus(
            id,
            [&](CS_Channel& c) {
                c.writeUTF(from.c_str());
                c.writeUTF(to.c_str());
                // Request 8 carries its flag as one byte, request 30 as an int; the width must
                // match what the client reads.
                if (id == 8) {
                    c.writeByte(flag);
                } else {
                    c.writeInt(flag);
                }
            },
            kWaitMs);
    }
    // Names go into a set, so the checks do not depend on the order of the listing. Each entry has
    // to be decoded in full, because the next one starts right behind it.
    Status list(const std::wstring& pattern, std::set<std::wstring>& names) {
        Status status;
        names.clear();
        drives->call(
            53, [&](CS_Channel& c) { c.writeUTF(pattern.c_str()); },
            [&](CS_Channel& c) {
                status.ok = c.readByte() == 1;
                if (!status.ok) {
                    status.error = c.readInt();
                    return;
                }
                const int32_t n = c.readInt();
                for (int32_t i = 0; i < n; ++i) {
                    FindFileData entry;
                    entry.Read(&c);
                    names.insert(entry.fileName());
                }
            },
            kWaitMs);
        return status;
    }
    // Only 38 and 39, which lock and unlock a range, carry a as the offset and b as the length.
    // For other ids both are ignored.
    Status handleRequest(CS_RequestId id, int64_t handle, int64_t a = 0, int64_t b = 0) {
        return drives->callStatus(
            id,
            [&](CS_Channel& c) {
                TestFileIOServer::writeLong(c, handle);
                if (id == 38 || id == 39) {
                    TestFileIOServer::writeLong(c, a);
                    TestFileIOServer::writeLong(c, b);
                }
            },
            kWaitMs);
    }
    // A good reply holds a time record before the number of bytes written. It is not checked, but
    // has to be read to reach the count.
    Status write(int64_t handle, int64_t offset, const std::string& data) {
        Status status;
        drives->call(
            52,
            [&](CS_Channel& c) {
                TestFileIOServer::writeLong(c, handle);
                TestFileIOServer::writeLong(c, offset);
                c.writeInt(static_cast<int32_t>(data.size()));
                c.write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
            },
            [&](CS_Channel& c) {
                status.ok = c.readByte() == 1;
                if (!status.ok) {
                    status.error = c.readInt();
                    return;
                }
                SYSTEMTIME t;
                readSystemTime(&c, t);
                EXPECT_EQ(c.readInt(), static_cast<int32_t>(data.size()));
            },
            kWaitMs);
        return status;
    }
    // The reply may hold fewer bytes than asked for, so data is sized from the count in the reply:
    // 100 bytes asked at offset 6 of an 11-byte file give 5.
    Status read(int64_t handle, int64_t offset, int32_t count, std::string& data) {
        Status status;
        data.clear();
        drives->call(
            51,
            [&](CS_Channel& c) {
                TestFileIOServer::writeLong(c, handle);
                TestFileIOServer::writeLong(c, offset);
                c.writeInt(count);
            },
            [&](CS_Channel& c) {
                status.ok = c.readByte() == 1;
                if (!status.ok) {
                    status.error = c.readInt();
                    return;
                }
                SYSTEMTIME t;
                readSystemTime(&c, t);
                const int32_t n = c.readInt();
                data.resize(static_cast<size_t>(n));
                if (n > 0) c.readFully(reinterpret_cast<uint8_t*>(&data[0]), 0, n);
            },
            kWaitMs);
        return status;
    }

    // Members are destroyed in reverse order, so env, declared first, outlives the connection
    // objects below it.
    DriveTestEnvironment env;
    // The built-in waits at a tenth: the handshake's hellos are awaited 500 ms,
    // room for a loaded machine (at a hundredth, 50 ms ran out).
    ConnectionTestScope scope{0.1};
    TestFileIOServerClass serverClass{1};
    TestHost host;
    bool registered = false;
    CS_RCPtr<CS_Connection*> client;
    std::shared_ptr<HostSession> session;
    CS_RCPtr<TestFileIOServer*> drives;
};

TEST_F(DrivesEndToEnd, TheHostWorksWithTheClientsFiles) {
    // Drive information.
    std::vector<std::wstring> labels;
    uint32_t mask = 0;
    ASSERT_TRUE(drives->call(
        44, nullptr,
        [&](CS_Channel& c) {
            // An ASSERT in a lambda leaves only the lambda, so the checks on mask and labels after
            // the call still matter.
            ASSERT_EQ(c.readByte(), 1);
            mask = static_cast<uint32_t>(c.readInt());
            for (int i = 0; i < countDrives(mask); ++i) {
                EXPECT_EQ(c.readInt(), 1);
                labels.push_back(readString(c));
                c.readInt();
                EXPECT_EQ(c.readInt(), 256);
                EXPECT_EQ(c.readInt(), 19);
                EXPECT_EQ(readString(c), L"NTFS");
            }
        },
        kWaitMs));
    // 0x0C has bits 2 and 3 set, drives C and D when A is bit 0, so the loop above reads two
    // records.
    EXPECT_EQ(mask, 0x0Cu);
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"Client Home", L"Client Root"}));

    std::set<std::wstring> names;
    ASSERT_TRUE(list(L"C:\\*", names).ok);
    EXPECT_EQ(names.count(L"Docs"), 1u);
    EXPECT_EQ(names.count(L"out"), 0u);

    int64_t first = 0, second = 0, third = 0;
    // Disposition 1 only makes new files, so opening the same name again fails with 183, already
    // exists.
    ASSERT_TRUE(open(L"C:\\Docs\\new.txt", 3, 3, 1, first).ok);
    EXPECT_EQ(open(L"C:\\Docs\\new.txt", 3, 3, 1, third).error, 183);
    ASSERT_TRUE(write(first, 0, "hello world").ok);
    std::string data;
    ASSERT_TRUE(read(first, 6, 100, data).ok);
    EXPECT_EQ(data, "world");
    // Request 31 moves the file pointer: -5 from the end (method 2) of 11 bytes is position 6.
    ASSERT_TRUE(drives->call(
        31,
        [&](CS_Channel& c) {
            TestFileIOServer::writeLong(c, first);
            TestFileIOServer::writeLong(c, -5);
            c.writeInt(2);
        },
        [&](CS_Channel& c) {
            EXPECT_EQ(c.readByte(), 1);
            EXPECT_EQ(c.readLong(), 6);
        },
        kWaitMs));

    // Sharing and locks.
    ASSERT_TRUE(open(L"c:/Docs/new.txt", 1, 3, 4, second).ok);
    // The first handle may write, but this reader agrees to share reading only, so it is refused
    // with 32.
    EXPECT_EQ(open(L"C:\\Docs\\new.txt", 1, 1, 4, third).error, 32);
    ASSERT_TRUE(handleRequest(38, first, 0, 5).ok);
    EXPECT_EQ(read(second, 0, 5, data).error, 33);
    // An unlock must name the exact range of the lock. 4 bytes instead of 5 give 158 and leave the
    // lock in place for the next line to remove.
    EXPECT_EQ(handleRequest(39, first, 0, 4).error, 158);
    ASSERT_TRUE(handleRequest(39, first, 0, 5).ok);
    ASSERT_TRUE(read(second, 0, 5, data).ok);
    EXPECT_EQ(data, "hello");
    ASSERT_TRUE(handleRequest(2, first).ok);
    ASSERT_TRUE(handleRequest(2, second).ok);
    EXPECT_EQ(handleRequest(2, second).error, 6);

    // Copy, move, delete, listing.
    ASSERT_TRUE(twoPaths(8, L"C:\\Docs\\new.txt", L"C:\\copy.txt", 1).ok);
    EXPECT_EQ(twoPaths(8, L"C:\\Docs\\new.txt", L"C:\\copy.txt", 1).error, 183);
    ASSERT_TRUE(twoPaths(30, L"C:\\copy.txt", L"C:\\Docs\\moved.txt", 0).ok);
    EXPECT_EQ(DriveTestEnvironment::read(env.home() + "/Docs/moved.txt"), "hello world");
    ASSERT_TRUE(pathRequest(27, L"C:\\Docs\\moved.txt").ok);
    EXPECT_EQ(list(L"C:\\Docs\\*.none", names).error, 2);
    ASSERT_TRUE(list(L"C:\\Docs\\*.txt", names).ok);
    EXPECT_EQ(names, (std::set<std::wstring>{L"new.txt", L"ten.txt"}));

    // Ids without a handler are not answered; the next request still is.
    for (CS_RequestId id : {10, 36, 54}) EXPECT_FALSE(drives->call(id, nullptr, nullptr, kNoReplyMs)) << id;
    EXPECT_TRUE(pathRequest(7, L"C:\\Made").ok);
    EXPECT_TRUE(env.canaryUntouched());
}

TEST_F(DrivesEndToEnd, EscapeAttemptsAreRefused) {
    // The ways out are parent steps, also with forward slashes and a small drive letter, links
    // inside the drive, and a path without a colon. If just the letter were dropped from that last
    // one, out\canary.txt would remain and lead through the link.
    const std::vector<std::wstring> hostile = {
        L"C:\\..\\..\\etc\\passwd", L"C:\\a\\..\\..\\x",    L"C:\\..\\outside\\canary.txt",
        L"c:/Docs/../../x",         L"C:\\out\\canary.txt", L"C:\\canarylink",
        L"Cout\\canary.txt",
    };
    for (const std::wstring& path : hostile) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        int64_t handle = 0;
        EXPECT_EQ(open(path, 3, 3, 8, handle).error, 5);
        std::set<std::wstring> names;
        EXPECT_EQ(list(path + L"\\*", names).error, 5);
        // Both directions are tried: as a source the path would bring outside data into the drive,
        // as a target it would change a file outside.
        EXPECT_EQ(twoPaths(8, path, L"C:\\stolen.txt", 0).error, 5);
        EXPECT_EQ(twoPaths(8, L"C:\\Docs\\ten.txt", path, 0).error, 5);
        EXPECT_EQ(twoPaths(30, path, L"C:\\stolen.txt", 1).error, 5);
        EXPECT_EQ(pathRequest(27, path).error, 5);
        EXPECT_EQ(drives
                      ->callStatus(
                          28,
                          [&](CS_Channel& c) {
                              c.writeUTF(path.c_str());
                              c.writeInt(1);
                          },
                          kWaitMs)
                      .error,
                  5);
        // Stops at the first path that got through, so the trace names it and later paths are not
        // judged on a changed canary.
        ASSERT_TRUE(env.canaryUntouched());
    }
    EXPECT_FALSE(DriveTestEnvironment::exists(env.home() + "/stolen.txt"));
    // A drive letter that names no drive, and a first character that is no letter.
    int64_t handle = 0;
    EXPECT_EQ(open(L"Q:\\x", 1, 3, 4, handle).error, 5);
    EXPECT_EQ(open(L"1:\\x", 1, 3, 4, handle).error, 5);
}

}  // namespace
