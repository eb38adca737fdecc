/*
 * Sends raw request bytes to a file I/O client component and checks the bytes of its replies.
 * Small encoders build integers, longs and strings as the host would write them; a fixture puts
 * the component under a root with its host half, sends one request at a time and strips the reply
 * header, so that tests compare bodies. The tests go from single requests through the life of a
 * file, listings and drive information to requests that get no reply. Handles, file positions and
 * locks stay in the component between requests, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CS_ClassVersionMap.h"
#include "CS_IdManager.h"
#include "CS_Version.h"
#include "DriveTestEnvironment.h"
#include "TestHostTree.h"
#include "drives/FileIOClient.h"
#include "drives/LinuxFileIOClient.h"

using namespace zvtest;

namespace {

using Bytes = std::vector<uint8_t>;

// The host's side of the arguments.
Bytes ci(int32_t v) {
    // Shifting the unsigned bits avoids sign extension; a negative value travels as the low bits
    // of its two's complement, so -2 becomes 7E.
    const uint32_t u = static_cast<uint32_t>(v);
    // Seven bits with the top bit clear, which marks a single byte. 64 is already outside the
    // range and becomes 80 40.
    if (v >= -64 && v <= 63) return {static_cast<uint8_t>(u & 0x7F)};
    // Fourteen bits; the set top bit of the first byte announces the second. 183 is 1 * 128 + 55
    // and goes out as 81 37.
    if (v >= -8192 && v <= 8191)
        return {static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F)), static_cast<uint8_t>(u & 0x7F)};
    // Twenty-nine bits, split 7, 7, 7 and 8. The clear top bit of the third byte says that one
    // full byte follows, so there is no three-byte form. 345678 becomes 80 8A 46 4E.
    if (v >= -(1 << 28) && v <= (1 << 28) - 1)
        return {static_cast<uint8_t>(0x80 | ((u >> 22) & 0x7F)),
                static_cast<uint8_t>(0x80 | ((u >> 15) & 0x7F)), static_cast<uint8_t>((u >> 8) & 0x7F),
                static_cast<uint8_t>(u & 0xFF)};
    // Three set top bits in a row mean five bytes, 7 + 7 + 7 + 8 + 3 bits; the last byte holds
    // just the low three.
    return {static_cast<uint8_t>(0x80 | ((u >> 25) & 0x7F)), static_cast<uint8_t>(0x80 | ((u >> 18) & 0x7F)),
            static_cast<uint8_t>(0x80 | ((u >> 11) & 0x7F)), static_cast<uint8_t>((u >> 3) & 0xFF),
            static_cast<uint8_t>(u & 0x07)};
}
Bytes cl(int64_t v) {
    // The upper half goes first, and each half is a compact integer of its own: 5 is 00 05 and 77
    // is 00 80 4D.
    Bytes out = ci(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
    // Taken as signed, a low half of all ones is -1 and needs one byte, so cl(-1) is 7F 7F.
    Bytes low = ci(static_cast<int32_t>(static_cast<uint32_t>(v)));
    out.insert(out.end(), low.begin(), low.end());
    return out;
}
Bytes str(const std::string& ascii) {
    Bytes out(ascii.size() + 2);
    out[0] = static_cast<uint8_t>(ascii.size() >> 8);
    out[1] = static_cast<uint8_t>(ascii.size());
    for (size_t i = 0; i < ascii.size(); ++i) out[i + 2] = static_cast<uint8_t>(ascii[i]);
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    // Parts are joined without separators, so their order here is the order in which the component
    // reads its arguments.
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A drive component under the client's root with its host half, over an
// in-memory channel pair; the host's class versions as a test sets them.
class Requests : public ::testing::Test {
protected:
    void SetUp() override { make(std::unique_ptr<GenericFileIOInterface>()); }

    void make(std::unique_ptr<GenericFileIOInterface> backEnd) {
        // A test may call make again after SetUp; the earlier drive is released before its
        // successor is created.
        if (drive) drive->release(CS_Component::kReleaseLocal, 5);
        CS_RCPtr<CS_Component*> made(backEnd ? new FileIOClient(std::move(backEnd))
                                             : dynamic_cast<CS_Component*>(classObject.newInstance()));
        // Both halves get this one id, the component in onCreate and the host's half in addChild,
        // so the two ends agree on it.
        const uint32_t id = tree.root()->getIdManager()->allocate();
        made->onCreate(CS_RCPtr<CS_Component*>(tree.root()), static_cast<int32_t>(id),
                       FileIOClient::kClassName, FileIOClient::kServerClassName, &classObject);
        made->initialize();
        tree.hostHalf(tree.root().get())->addChild(static_cast<int32_t>(id), FileIOClient::kServerClassName);
        drive = CS_RCPtr<FileIOClient*>(dynamic_cast<FileIOClient*>(made.get()));
        // The stored header was measured on the previous drive; clearing it makes the next send
        // measure again.
        header.clear();
    }

    void setServerRevision(int16_t revision) {
        CS_ClassVersionMap versions;
        versions.set(FileIOClient::kServerClassName, CS_Version(4, 0, revision, 0));
        tree.root()->setClassVersions(versions, 1);
    }

    // The reply's body: the bytes after the reply header (found once from a
    // request whose whole reply is known).
    Bytes send(CS_RequestId id, const Bytes& args = {}) {
        Bytes all = tree.exchange(drive.get(), id, args);
        // The first answered call therefore sends two requests, the caller's and then the probe.
        // Without a reply the header stays unknown and a later call measures it.
        if (header.empty() && !all.empty()) {
            // Request 17 takes no arguments and the length of its body can be computed here. With
            // mask 0C the body is 2 bytes, and whatever stands before them is the header.
            Bytes probe = tree.exchange(drive.get(), 17);
            // The body of request 17 is the mask and S = 1.
            const size_t body =
                ci(static_cast<int32_t>(ClientDriveTable::instance().getDriveMask())).size() + 1;
            header.assign(probe.begin(), probe.end() - static_cast<long>(body));
        }
        // A reply made of the header alone would also give an empty body, so tests about silence
        // call exchange directly.
        if (all.empty()) return all;
        EXPECT_GE(all.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), all.begin())) << toHex(all);
        return Bytes(all.begin() + static_cast<long>(header.size()), all.end());
    }

    int64_t openFile(const std::string& path, int access = 3) {
        // After the path come one byte each for access, sharing and disposition, then the
        // attributes integer.
        Bytes reply = send(1, cat({str(path), {static_cast<uint8_t>(access), 0x03, 0x04}, ci(0)}));
        EXPECT_EQ(reply.size(), 3u) << toHex(reply);
        EXPECT_EQ(reply[0], 0x01);
        EXPECT_EQ(reply[1], 0x00);
        // The handle is a long: reply[1] is its upper half, reply[2] the lower. One byte is enough
        // up to 63; a larger handle lengthens the reply and gives -1 here.
        return reply.size() == 3 ? reply[2] : -1;
    }

    // Members are destroyed in reverse order, so the reference to the drive goes before the tree
    // and the class object, and the environment goes last.
    DriveTestEnvironment env;
    FileIOClientInstantiator classObject;
    TestHostTree tree{4};
    CS_RCPtr<FileIOClient*> drive;
    Bytes header;
};

// The rows go to one component in order, and some need the earlier ones: New is created, refused
// the second time with 183 (81 37), removed, and then missing for the delete.
TEST_F(Requests, RepliesByteForByte) {
    mkdir((env.home() + "/Empty").c_str(), 0755);
    DriveTestEnvironment::write(env.home() + "/ten.txt", "0123456789");
    // S is 01 or 00, and an error number follows a 00. For a size by path or a volume label the
    // value stands before S even on failure: the missing file gives size 00 00, then 00, then 02.
    const struct {
        const char* name;
        CS_RequestId id;
        // For the label, a buffer of 5 yields four characters, Clie. Sizes 0 and -5 give an empty
        // string and error 87 (80 57), while 1 << 20 still returns the whole label.
        Bytes args;
        // The rows with a bad count name handle 5, which was not opened, yet expect 14 (0E) and
        // not 6: the count is judged before the handle.
        const char* reply;
    } rows[] = {
        // Mask C: and D: (home and root, no volumes), then S.
        {"LogicalDrives", 17, {}, "0C 01"},
        {"DriveTypeHome", 15, str("C:\\"), "01"},
        {"DriveTypeAbsent", 15, str("Q:\\"), "7F"},
        {"NoOperationFailsWithTheCurrentError", 9, cl(77), "00 05"},
        {"SerialNumber", 20, str("C:\\"), "9A 84 A7 E8 03 01"},
        {"SerialNumberAbsent", 20, str("Q:\\"), "00 01"},
        {"ComponentLength", 21, str("D:\\"), "82 00 01"},
        {"FileSystemFlags", 22, str("C:\\"), "13 01"},
        {"VolumeLabelCut", 19, cat({str("C:\\"), ci(5)}), "00 04 43 6C 69 65 01"},
        {"VolumeLabelHugeBufferClamped", 19, cat({str("D:\\"), ci(1 << 20)}),
         "00 0B 43 6C 69 65 6E 74 20 52 6F 6F 74 01"},
        {"VolumeLabelZeroBuffer", 19, cat({str("C:\\"), ci(0)}), "00 00 00 80 57"},
        {"VolumeLabelNegativeBuffer", 19, cat({str("C:\\"), ci(-5)}), "00 00 00 80 57"},
        {"VolumeLabelAbsent", 19, cat({str("Q:\\"), ci(64)}), "00 00 00 05"},
        {"FileSystemName", 23, cat({str("C:\\"), ci(12)}), "00 04 4E 54 46 53 01"},
        {"FileSizeByPath", 11, str("C:\\ten.txt"), "00 0A 01"},
        {"FileSizeByPathMissing", 11, str("C:\\none"), "00 00 00 02"},
        {"FileSizeByPathEscaping", 11, str("C:\\..\\outside\\canary.txt"), "00 00 00 05"},
        {"CreateDirectory", 7, str("C:\\New"), "01"},
        {"CreateDirectoryAgain", 7, str("C:\\New"), "00 81 37"},
        {"RemoveDirectory", 24, str("C:\\New"), "01"},
        {"DeleteMissing", 27, str("C:\\New"), "00 02"},
        {"CloseForeignHandle", 2, cl(1), "00 06"},
        {"CloseHandleZero", 2, cl(0), "01"},
        {"SizeOfForeignHandle", 29, cl(2), "00 06"},
        {"SetFileAttributesEscaping", 28, cat({str("C:\\..\\outside\\canary.txt"), ci(1)}), "00 05"},
        {"ChangeNotificationRefused", 32, cat({str("C:\\"), {0x01}, ci(3)}), "00 05"},
        {"ChangeNotificationNext", 33, cl(5), "00 05"},
        {"ListingEmptyMatch", 53, str("C:\\Empty\\x*"), "00 02"},
        {"ReadNegativeCount", 3, cat({cl(5), ci(-1)}), "00 0E"},
        {"ReadCountAbove16MiB", 51, cat({cl(5), cl(0), ci(16 * 1024 * 1024 + 1)}), "00 0E"},
        {"WriteNegativeCount", 4, cat({cl(5), ci(-3)}), "00 0E"},
        // Handles travel as longs; 6 for one this component did not open.
        {"WriteForeignHandle", 52, cat({cl(1), cl(-1), ci(2), {0x41, 0x42}}), "00 06"},
        {"LockForeignHandle", 38, cat({cl(0), cl(0), cl(-1)}), "00 06"},
        {"SetFilePointerForeign", 31, cat({cl(0), cl(0), ci(0)}), "00 06"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(toHex(send(row.id, row.args)), toHex(hexBytes(row.reply)));
    }
    // The rows with .. in their path aim at this file outside the home directory; none of them may
    // change it.
    EXPECT_TRUE(env.canaryUntouched());
}

TEST_F(Requests, VolumesRaiseTheMask) {
    mkdir((env.volumes() + "/Stick").c_str(), 0755);
    LinuxFileIOClient::resetProcessState();
    // C: is bit 2 and D: is bit 3; the volume takes bit 4 as E:, and 4 + 8 + 16 is 1C.
    EXPECT_EQ(toHex(send(17)), "1C 01");
    EXPECT_EQ(toHex(send(15, str("E:\\"))), "03");
}

TEST_F(Requests, IdsWithoutHandlerGetNoReply) {
    for (CS_RequestId id : {0, 10, 12, 18, 25, 26, 36, 37, 40, 41, 42, 46, 47, 48, 49, 54, 55, 200}) {
        SCOPED_TRACE(id);
        // Calling exchange shows the raw reply, so empty means that not even a header was sent.
        EXPECT_TRUE(tree.exchange(drive.get(), id).empty());
    }
    // The channel still works.
    EXPECT_EQ(toHex(send(15, str("Q:\\"))), "7F");
}

TEST_F(Requests, FileLifeCycle) {
    DriveTestEnvironment::write(env.home() + "/ten.txt", "0123456789");
    const int64_t h = openFile("C:\\ten.txt");
    // This also stops the test when openFile returned -1. Numbers 0 to 2 belong to the standard
    // streams.
    ASSERT_GT(h, 2);
    const Bytes handle = cl(h);
    const std::string zeroTime = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    // Read 4 bytes at offset 2: S, eight zero 16-bit fields, n, the bytes.
    EXPECT_EQ(toHex(send(51, cat({handle, cl(2), ci(4)}))), "01 " + zeroTime + " 04 32 33 34 35");
    // Read on from the current position; then a read of 0.
    EXPECT_EQ(toHex(send(3, cat({handle, ci(3)}))), "01 03 36 37 38");
    EXPECT_EQ(toHex(send(3, cat({handle, ci(0)}))), "01 00");
    // Three bytes at offset 8 replace 8 and 9 and add one more, hence the size 11 (0B) in the next
    // reply.
    EXPECT_EQ(toHex(send(52, cat({handle, cl(8), ci(3), {0x41, 0x42, 0x43}}))), "01 " + zeroTime + " 03");
    EXPECT_EQ(toHex(send(29, handle)), "01 00 0B");
    // Method 2 counts from the end: 11 - 1 = 10. Method 3 is refused and leaves the position at
    // 10, which the next request depends on.
    EXPECT_EQ(toHex(send(31, cat({handle, cl(-1), ci(2)}))), "01 00 0A");
    EXPECT_EQ(toHex(send(31, cat({handle, cl(0), ci(3)}))), "00 05");
    // Request 6 ends the file at the current position, which drops the C. The two bytes of the
    // following request 4 land at offset 10.
    EXPECT_EQ(toHex(send(6, handle)), "01");
    EXPECT_EQ(DriveTestEnvironment::read(env.home() + "/ten.txt"), "01234567AB");
    EXPECT_EQ(toHex(send(4, cat({handle, ci(2), {0x58, 0x59}}))), "01 02");

    // A second handle meets the first one's lock, and the unlock wants its length.
    const int64_t other = openFile("c:/ten.txt");
    // Length -1 is all ones and covers the whole file, so the other handle's read fails with 33
    // (21).
    EXPECT_EQ(toHex(send(38, cat({handle, cl(0), cl(-1)}))), "01");
    EXPECT_EQ(toHex(send(3, cat({cl(other), ci(1)}))), "00 21");
    // A length of 4 is answered with 158 (81 1E) and the lock stays, so the matching unlock after
    // it still succeeds.
    EXPECT_EQ(toHex(send(39, cat({handle, cl(0), cl(4)}))), "00 81 1E");
    EXPECT_EQ(toHex(send(39, cat({handle, cl(0), cl(-1)}))), "01");

    // Opening with disposition 1 on an existing file: 183.
    EXPECT_EQ(toHex(send(1, cat({str("C:\\ten.txt"), {0x03, 0x03, 0x01}, ci(0)}))), "00 81 37");
    // A write the host says is larger than 16 MiB is read past and refused.
    Bytes big = cat({handle, cl(-1), ci(16 * 1024 * 1024 + 1)});
    // Exactly as many bytes follow as the count announces; if they were not consumed, the close
    // below would be read from the middle of them.
    big.resize(big.size() + 16 * 1024 * 1024 + 1, 0x5A);
    EXPECT_EQ(toHex(send(52, big)), "00 0E");
    EXPECT_EQ(toHex(send(2, handle)), "01");
    EXPECT_EQ(toHex(send(2, handle)), "00 06");
    EXPECT_EQ(toHex(send(2, cl(other))), "01");
    // XY is there and no 5A byte is, so the refused write left the file alone.
    EXPECT_EQ(DriveTestEnvironment::read(env.home() + "/ten.txt"), "01234567ABXY");
}

TEST_F(Requests, FindHandleAndEntries) {
    mkdir((env.home() + "/Empty").c_str(), 0755);
    const Bytes reply = send(43, cat({str("C:\\Empty\\*"), {0x00}}));
    // S, two entries, then the find handle 345678 as a long.
    ASSERT_GT(reply.size(), 7u);
    // An empty directory still lists two entries, and the count stands between S and the first of
    // them.
    EXPECT_EQ(toHex(Bytes(reply.begin(), reply.begin() + 2)), "01 02");
    EXPECT_EQ(toHex(Bytes(reply.end() - 5, reply.end())), "00 80 8A 46 4E");
    // Each entry: attributes 0x12 first, three times, size 0 0, the name, an empty short name.
    EXPECT_EQ(reply[2], 0x12);
    const Bytes firstEnd = {0x00, 0x00, 0x00, 0x01, 0x2E, 0x00, 0x00};  // size, "." or "..", ""
    // The pattern holds a name of length 1, so it finds the entry for "."; searching leaves open
    // whether that entry comes first or second.
    EXPECT_NE(std::search(reply.begin(), reply.end(), firstEnd.begin(), firstEnd.end()), reply.end());
    EXPECT_EQ(toHex(send(43, cat({str("C:\\Empty\\x*"), {0x01}}))), "00 02");
    // Five characters of hex text are two bytes, S and the count.
    EXPECT_EQ(toHex(send(53, str("C:\\Empty\\*"))).substr(0, 5), "01 02");
}

struct RevisionCase {
    const char* name;
    int revision;  // -1: the host did not report it
    bool carriesAttributes;
};

class CreateRequest : public Requests, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(CreateRequest, AttributesIntFollowsTheHostsRevision) {
    const RevisionCase& c = GetParam();
    // With -1 no versions are set at all, and the component must then expect the integer, as it
    // does from revision 1 on.
    if (c.revision >= 0) setServerRevision(static_cast<int16_t>(c.revision));
    Bytes args = cat({str("C:\\made.txt"), {0x03, 0x03, 0x08}});
    // ci(0x80) is two bytes, 81 00. A component that disagreed about them would wait for missing
    // bytes or take the extra ones for the next request.
    if (c.carriesAttributes) args = cat({args, ci(0x80)});
    const Bytes reply = send(1, args);
    ASSERT_EQ(reply.size(), 3u) << toHex(reply);
    EXPECT_EQ(reply[0], 0x01);
    // The next request is read from where it starts.
    EXPECT_EQ(toHex(send(2, cl(reply[2]))), "01");
    EXPECT_EQ(toHex(send(15, str("Q:\\"))), "7F");
}

INSTANTIATE_TEST_SUITE_P(Revisions, CreateRequest,
                         ::testing::Values(RevisionCase{"NotReported", -1, true},
                                           RevisionCase{"Revision0", 0, false},
                                           RevisionCase{"Revision1", 1, true},
                                           RevisionCase{"Revision3", 3, true}),
                         [](const ::testing::TestParamInfo<RevisionCase>& info) { return info.param.name; });

TEST_F(Requests, CreateWithRecordSendsTheAttributesFirst) {
    DriveTestEnvironment::write(env.home() + "/ten.txt", "0123456789");
    const Bytes reply = send(50, cat({str("C:\\ten.txt"), {0x01, 0x03, 0x04}, ci(0)}));
    // S, attributes 0x20, 3 x 16 bytes of times, size 0 and 10, then the handle.
    ASSERT_EQ(reply.size(), 1u + 1 + 48 + 2 + 2) << toHex(reply);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x20);
    // The handle takes the last two bytes, so the size is the pair before it: 00 0A for ten bytes.
    EXPECT_EQ(toHex(Bytes(reply.end() - 4, reply.end() - 2)), "00 0A");
    EXPECT_EQ(toHex(send(2, cl(reply.back()))), "01");
}

TEST_F(Requests, DriveInformation) {
    // Clearing the log first ties the two messages checked below to the requests sent here.
    tree.scope().clearLog();
    const std::string home = "00 0B 43 6C 69 65 6E 74 20 48 6F 6D 65";  // "Client Home"
    const std::string root = "00 0B 43 6C 69 65 6E 74 20 52 6F 6F 74";  // "Client Root"
    const std::string ntfs = "00 04 4E 54 46 53";
    // S, mask, then per drive: type, label, serial, component length, flags, name.
    EXPECT_EQ(toHex(send(44)), "01 0C 01 " + home + " 9A 84 A7 E8 03 82 00 13 " + ntfs + " 01 " + root +
                                   " 9A 84 A7 E8 04 82 00 13 " + ntfs);
    EXPECT_TRUE(tree.scope().logContains(L"Processing request for client drive information."));
    EXPECT_TRUE(tree.scope().logContains(L"Finished processing request for client drive information."));
}

TEST_F(Requests, DriveInformationWithoutDrivesIsAStatusAlone) {
    ClientDriveTable::resetEmpty();
    // A failing request 44 carries no error number, whereas request 17 succeeds with an empty
    // mask.
    EXPECT_EQ(toHex(send(44)), "00");
    EXPECT_EQ(toHex(send(17)), "00 01");
}

// A back end whose drive information throws.
class ThrowingBackEnd : public LinuxFileIOClient {
public:
    ThrowingBackEnd() : LinuxFileIOClient(nullptr) {}
    // An int is thrown, so a handler for std::exception alone would not catch it.
    bool GetClientDriveInformation(uint32_t&, std::vector<ClientDriveRecord>&) override { throw 42; }
};

TEST_F(Requests, DriveInformationFailureIsAStatusAlone) {
    make(std::unique_ptr<GenericFileIOInterface>(new ThrowingBackEnd()));
    tree.scope().clearLog();
    // The finishing message is expected in the log even after the exception.
    EXPECT_EQ(toHex(send(44)), "00");
    EXPECT_TRUE(tree.scope().logContains(L"Caugt an exception while obtaining client drive information."));
    EXPECT_TRUE(tree.scope().logContains(L"Finished processing request for client drive information."));
}

TEST_F(Requests, NotificationsCarryTheirInt) {
    // Full header (marker, path 1 long, id 1), request 36 or 54, the int.
    drive->signalChangeNotification(9);
    // 24 is 36 in hex and 36 is 54, so the fourth byte tells the two notifications apart; -2 ends
    // as 7E.
    EXPECT_EQ(toHex(tree.pair().toHost().take()), "40 01 01 24 09");
    drive->signalDeviceNotification(-2);
    EXPECT_EQ(toHex(tree.pair().toHost().take()), "40 01 01 36 7E");
}

TEST_F(Requests, ArgumentsCutShortEndTheRequestWithoutAReply) {
    // A string that claims more bytes than the request holds.
    tree.pair().client().setReadTimeout(50);
    EXPECT_TRUE(tree.exchange(drive.get(), 27, {0x00, 0x40, 0x43}).empty());
}

}  // namespace
