/*
 * Checks the client's clipboard component byte by byte against a scripted host. In one direction
 * the tests send numbered requests and compare the replies, the calls that reach a recording
 * platform clipboard and the situations logged. In the other they call the component's host
 * clipboard and look at what travels, or let a scripted host half answer. Data for the host passes
 * through a process-wide transfer buffer: request 2 fills it, request 3 reads it, and the last
 * piece frees it. The host revision decides which requests are answered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_ComponentServer.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "ClipboardTestTree.h"
#include "LoopbackFixtures.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardComponent.h"
#include "clipboard/ClipboardInstantiator.h"
#include "clipboard/ClipboardTransferBuffer.h"

using namespace zvtest;

namespace {

// First field of an expected situation. Among the cases below, this one goes with work that is
// given up, such as a bad count, while kGoesOn goes with cases like a replaced buffer, where the
// exchange carries on.
constexpr uint32_t kEnds = 0x40000002u;
constexpr uint32_t kGoesOn = 0x4000000Au;
constexpr uint32_t kModule = 0x80000010u;

// A platform clipboard that notes what the component asks of it.
class RecordingPlatform : public PlatformClipboard {
public:
    // Notes the formats in decimal, with a name after a colon where there is one: 0xC123 named ABC
    // gives "49443:ABC". The names array may be null as a whole or in single entries.
    void setSupportedFormats(const uint32_t* formats, const wchar_t* const* names, int32_t count) override {
        std::string note = "formats";
        for (int32_t i = 0; i < count; ++i) {
            note += " " + std::to_string(formats[i]);
            if (names != nullptr && names[i] != nullptr) note += ":" + narrow(names[i]);
        }
        calls.push_back(note);
    }
    bool getData(uint32_t, const wchar_t*, std::vector<uint8_t>*) override { return false; }
    // Reads transferMode() at the moment of the call, so the note also proves that the component
    // stored the transfer flags before it started the platform.
    void start(IGenericClipboard* other, uint8_t flag) override {
        startedWith = other;
        calls.push_back("start " + std::to_string(flag) + " mode " + std::to_string(transferMode()));
    }
    void initServer() override { calls.push_back("initServer"); }
    // Counting does nothing here: the component owns this object through a unique_ptr, so its
    // lifetime does not depend on these calls.
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    // Captures the active clipboard during the call, not afterwards, so a test can tell that the
    // component set it before passing the ownership on.
    void setClipboardOwner(uint8_t owner) override {
        calls.push_back("owner " + std::to_string(owner));
        ownerSawActive = getActiveClipboard();
    }
    void stop() override { calls.push_back("stop"); }
    // Empty data stands for a format that is not available. Otherwise the bytes go into the shared
    // transfer buffer, where request 3 finds them later, and the length goes back to the caller.
    bool requestData(uint32_t format, const wchar_t* name, int32_t* length) override {
        calls.push_back("request " + std::to_string(format) + (name ? ":" + narrow(name) : std::string()));
        if (data.empty()) return false;
        *length = static_cast<int32_t>(data.size());
        ClipboardTransferBuffer::setTransferBuffer(data);
        return true;
    }
    // Gives only the size of the next piece and leaves the pointer untouched; the bytes seen in
    // the replies come from the transfer buffer. With a limit of 4 and a total of 10, offset 4
    // gives min(6, 4) = 4, offset 8 gives 2 and offset 10 gives 0.
    int32_t readData(int32_t offset, uint8_t*, int32_t total) override {
        return offset >= total ? 0 : std::min(total - offset, pieceLimit);
    }
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t format, const uint8_t*, int32_t length) override {
        calls.push_back("formatData " + std::to_string(format) + " " + std::to_string(length));
    }

    std::vector<std::string> calls;
    std::vector<uint8_t> data;
    int32_t pieceLimit = 0xFFFF;
    IGenericClipboard* startedWith = nullptr;
    IGenericClipboard* ownerSawActive = nullptr;
};

// Joins a component of the given host revision to a recording platform. The transfer buffer is
// static and outlives a test, so it is freed before and after; an unread one left behind would add
// a 22009 situation to the next test.
struct Fixture {
    explicit Fixture(std::optional<int> revision) : platform(new RecordingPlatform()) {
        ClipboardTransferBuffer::freeBuffer();
        t.emplace(std::unique_ptr<PlatformClipboard>(platform), revision);
    }
    ~Fixture() { ClipboardTransferBuffer::freeBuffer(); }
    // Sends one request and gives the reply as hex; an empty string means that nothing was
    // answered.
    std::string send(CS_RequestId id, const char* argsHex) { return toHex(t->send(id, hexBytes(argsHex))); }
    // The reply as it travels: header and body.
    std::string reply(const char* bodyHex) const {
        std::vector<uint8_t> r = t->replyHeader();
        std::vector<uint8_t> body = hexBytes(bodyHex);
        r.insert(r.end(), body.begin(), body.end());
        return toHex(r);
    }
    std::vector<ClipSituation> situations() { return t->monitor->take(); }

    // Valid only while t lives, since the component deletes it. It is set before t is built, which
    // takes it over in the constructor body.
    RecordingPlatform* platform;  // owned by the component
    std::optional<ClipboardTestTree> t;
};

// --- which requests get replies, by host revision -----------------------------------------

struct RevisionCase {
    const char* name;
    std::optional<int> revision;
    bool statusReplies;     // requests 1, 5 and 6 answer a status byte
    // Grows with the revision: an unknown version sends the flag byte alone, the later ones add
    // the transfer flags. Reading too many or too few bytes would put the channel out of step for
    // the next request.
    const char* startArgs;  // request 4 as this host sends it
    bool startReplies;      // request 4 answers the int 0
    // The 0 after "start" is the argument start() receives, not the flag byte: two rows send 01
    // and still expect 0.
    const char* startCall;
};

std::ostream& operator<<(std::ostream& out, const RevisionCase& c) { return out << c.name; }

class HostRevision : public ::testing::TestWithParam<RevisionCase> {};

// Sends the requests in a fixed order over one channel, so a reply too many or an argument left
// unread would also upset the requests after it. Request 1 goes first because mode 2, which the
// revision 2 row sets through request 4, would keep the formats from the platform.
TEST_P(HostRevision, AnswersTheRequestsThisHostWaitsFor) {
    const RevisionCase& c = GetParam();
    Fixture f(c.revision);
    // Request 1: formats 13 and 1, without names.
    EXPECT_EQ(f.send(1, "02 0D 01 00 00"), c.statusReplies ? f.reply("01") : "");
    EXPECT_EQ(f.send(4, c.startArgs), c.startReplies ? f.reply("00") : "");
    EXPECT_EQ(f.send(5, "01"), c.statusReplies ? f.reply("01") : "");
    EXPECT_EQ(f.send(6, ""), c.statusReplies ? f.reply("01") : "");
    EXPECT_EQ(f.send(7, ""), "");
    // Request 2 always answers: not found here.
    EXPECT_EQ(f.send(2, "0D"), f.reply("00"));
    EXPECT_EQ(f.platform->calls, (std::vector<std::string>{"formats 13 1", c.startCall, "owner 1", "stop",
                                                           "initServer", "request 13"}));
    // The platform is started with the host's clipboard as its counterpart, and that same object
    // must already be the active clipboard when the ownership arrives.
    EXPECT_EQ(f.platform->startedWith, f.t->component->hostClipboard());
    EXPECT_EQ(f.platform->ownerSawActive, f.t->component->hostClipboard());
    EXPECT_TRUE(f.situations().empty());
}

INSTANTIATE_TEST_SUITE_P(Revisions, HostRevision,
                         ::testing::Values(
                             // Unknown version: only the flag byte, every status answered.
                             RevisionCase{"Unknown", std::nullopt, true, "01", false, "start 0 mode 0"},
                             // Revision 1 adds the transfer flags (here 1).
                             RevisionCase{"Revision1", 1, true, "01 01", false, "start 0 mode 1"},
                             // Revision 2 gets no status bytes, and request 4 gets the int 0.
                             RevisionCase{"Revision2", 2, false, "00 02", true, "start 0 mode 2"}),
                         [](const ::testing::TestParamInfo<RevisionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HostRequests, KeepTheTransferFlagsAndTheStartFlag) {
    Fixture f(1);
    // Integers travel in a packed form, high bits first: 80 81 41 23 is 1 x 0x8000 + 0x41 x 0x100
    // + 0x23 = 0xC123.
    f.send(4, "01 80 81 41 23");  // flag true, flags 0xC123
    EXPECT_EQ(f.t->component->transferFlags(), 0xC123u);
    EXPECT_EQ(f.platform->transferMode(), 0xC123);
    EXPECT_EQ(f.platform->flag(), 1);
}

TEST(HostRequests, RegisteredFormatsTravelWithTheirNames) {
    // The count and the formats come first, then one name flag per format. Flag 01 is followed by
    // a two-byte length and the name, here 00 03 and ABC; flag 00 has nothing after it.
    Fixture f(1);
    // Formats 0xC123 named "ABC" and 13 without a name.
    EXPECT_EQ(f.send(1, "02 80 81 41 23 0D  01 00 03 41 42 43  00"), f.reply("01"));
    f.platform->data = {1, 2, 3};
    // Request 2 for 0xC123 carries the name; the answer is found and the length.
    EXPECT_EQ(f.send(2, "80 81 41 23 00 03 41 42 43"), f.reply("01 03"));
    // A format below 0xC000 has no name on the wire: the next byte is the next request.
    EXPECT_EQ(f.send(2, "08"), f.reply("01 03"));
    EXPECT_EQ(f.platform->calls,
              (std::vector<std::string>{"formats 49443:ABC 13", "request 49443:ABC", "request 8"}));
}

struct FormatCountCase {
    const char* name;
    const char* args;
    int situation;
};

// The count is checked before any format is read, so these requests carry nothing but the count. A
// refusal is answered with status 0, logged once and kept from the platform.
class FormatCount : public ::testing::TestWithParam<FormatCountCase> {};

TEST_P(FormatCount, RefusesAnAnnouncementThatCannotBeRight) {
    Fixture f(1);
    EXPECT_EQ(f.send(1, GetParam().args), f.reply("00"));
    EXPECT_TRUE(f.platform->calls.empty());
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kEnds, kModule, GetParam().situation}}));
}

// Zero formats has a situation of its own, 22051. 7F is -1 in the packed form, and 88 01 is 8 x
// 128 + 1 = 1025.
INSTANTIATE_TEST_SUITE_P(Cases, FormatCount,
                         ::testing::Values(FormatCountCase{"None", "00", 22051},
                                           FormatCountCase{"Negative", "7F", 22050},
                                           // 1025 formats: more than any clipboard holds.
                                           FormatCountCase{"TooMany", "88 01", 22050}),
                         [](const ::testing::TestParamInfo<FormatCountCase>& info) {
                             return std::string(info.param.name);
                         });

// --- transfer modes ------------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    bool formatsReachPlatform;
    bool servesData;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

class TransferMode : public ::testing::TestWithParam<ModeCase> {};

// Shows that a blocked direction is hidden from the host: announcements and data requests are
// still answered as if they had worked. The block shows in the missing platform call, the logged
// 22050 and the empty answer to request 3.
TEST_P(TransferMode, DecidesWhichWayDataTravel) {
    const ModeCase& c = GetParam();
    Fixture f(1);
    f.send(4, c.mode == 3 ? "00 03" : c.mode == 2 ? "00 02" : c.mode == 1 ? "00 01" : "00 00");
    // Drops the note that request 4 left, so that the count below covers the announcement alone.
    f.platform->calls.clear();
    // The announcement is answered true in every mode.
    EXPECT_EQ(f.send(1, "01 0D 00"), f.reply("01"));
    EXPECT_EQ(f.platform->calls.size(), c.formatsReachPlatform ? 1u : 0u);
    f.platform->data = {0x61, 0x62};
    // Request 2 answers found in every mode.
    EXPECT_EQ(f.send(2, "0D"), f.reply("01 02"));
    // Offset 0 and total 2. A served read takes the whole buffer and so frees it; a blocked one
    // answers length 0, leaves the buffer in place and logs nothing.
    EXPECT_EQ(f.send(3, "00 02"), c.servesData ? f.reply("02 61 62") : f.reply("00"));
    EXPECT_EQ(ClipboardTransferBuffer::hasBuffer(), !c.servesData);
    std::vector<ClipSituation> expected;
    if (!c.formatsReachPlatform) expected.push_back({kEnds, kModule, 22050});
    EXPECT_EQ(f.situations(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TransferMode,
    ::testing::Values(ModeCase{"BothWays", 0, true, true}, ModeCase{"HostToClient", 1, true, false},
                      ModeCase{"ClientToHost", 2, false, true}, ModeCase{"Neither", 3, false, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// --- the transfer buffer --------------------------------------------------------------

TEST(TransferBuffer, AWholeReadFreesTheBufferAndASecondReadFindsNone) {
    Fixture f(1);
    f.platform->data = hexBytes("00 01 02 03 04 05 06 07 08 09");
    EXPECT_EQ(f.send(2, "0D"), f.reply("01 0A"));
    EXPECT_EQ(f.send(3, "00 0A"), f.reply("0A 00 01 02 03 04 05 06 07 08 09"));
    EXPECT_FALSE(ClipboardTransferBuffer::hasBuffer());
    EXPECT_EQ(f.send(3, "00 0A"), f.reply("00"));
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kGoesOn, kModule, 22005}}));
}

TEST(TransferBuffer, IsReadInPiecesAndFreedAfterTheLast) {
    Fixture f(1);
    f.platform->data = hexBytes("00 01 02 03 04 05 06 07 08 09");
    // Ten bytes leave as 4, 4 and 2. The host repeats the total and moves the offset on by what it
    // received; the buffer must survive until offset plus piece reaches the total, 8 + 2 = 10.
    f.platform->pieceLimit = 4;
    f.send(2, "0D");
    EXPECT_EQ(f.send(3, "00 0A"), f.reply("04 00 01 02 03"));
    EXPECT_EQ(f.send(3, "04 0A"), f.reply("04 04 05 06 07"));
    EXPECT_TRUE(ClipboardTransferBuffer::hasBuffer());
    EXPECT_EQ(f.send(3, "08 0A"), f.reply("02 08 09"));
    EXPECT_FALSE(ClipboardTransferBuffer::hasBuffer());
}

struct BadRangeCase {
    const char* name;
    const char* args;
};

class TransferRange : public ::testing::TestWithParam<BadRangeCase> {};

// A bad offset or total must be refused without using up the buffer. The recording platform would
// not catch them all: for offset -4 it offers min(10 + 4, 0xFFFF) = 14 bytes, so the component has
// to check the range itself.
TEST_P(TransferRange, OutsideTheBufferAnswersNothing) {
    Fixture f(1);
    f.platform->data = hexBytes("00 01 02 03 04 05 06 07 08 09");
    f.send(2, "0D");
    EXPECT_EQ(f.send(3, GetParam().args), f.reply("00"));
    // The buffer is still whole for a proper read.
    EXPECT_EQ(f.send(3, "00 0A"), f.reply("0A 00 01 02 03 04 05 06 07 08 09"));
}

// The buffer holds ten bytes, so 0B is one too many both as offset and as total. The huge offset
// is the largest 32-bit integer, where adding even 1 would overflow.
INSTANTIATE_TEST_SUITE_P(Cases, TransferRange,
                         ::testing::Values(BadRangeCase{"NegativeOffset", "7C 0A"},  // -4
                                           BadRangeCase{"OffsetPastEnd", "0B 0A"},
                                           BadRangeCase{"TotalPastEnd", "00 0B"},
                                           BadRangeCase{"NegativeTotal", "00 7F"},
                                           // offset 0x7FFFFFFF
                                           BadRangeCase{"HugeOffset", "BF FF FF FF 07 0A"}),
                         [](const ::testing::TestParamInfo<BadRangeCase>& info) {
                             return std::string(info.param.name);
                         });

// With the default piece limit of 0xFFFF all 5000 bytes must come in one reply. The packed total
// serves twice, as the argument and as the length in front of the data.
TEST(TransferBuffer, LargePiecesTravelWhole) {
    Fixture f(1);
    std::vector<uint8_t> big(5000);
    // A changing pattern rather than one repeated value, so bytes that are lost or moved show up
    // in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    f.platform->data = big;
    f.send(2, "0D");
    std::vector<uint8_t> args = compactInt(0);
    std::vector<uint8_t> total = compactInt(5000);
    args.insert(args.end(), total.begin(), total.end());
    std::vector<uint8_t> answer = f.t->send(3, args);
    std::vector<uint8_t> expected = f.t->replyHeader();
    expected.insert(expected.end(), total.begin(), total.end());
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(answer, expected);
}

// Request 2 twice with no read between: the second buffer takes the place of the first, and this
// is logged as 22009 while the request itself goes on.
TEST(TransferBuffer, ANewBufferReplacingAnUnreadOneIsLogged) {
    Fixture f(1);
    f.platform->data = {1};
    f.send(2, "0D");
    f.send(2, "0D");
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kGoesOn, kModule, 22009}}));
}

// --- format data, missing platform, other ids -----------------------------------------

TEST(HostRequests, FormatDataIsReadAndHandedOn) {
    Fixture f(1);
    EXPECT_EQ(f.send(8, "0D 03 41 42 43"), "");
    // A negative length reads nothing further.
    EXPECT_EQ(f.send(8, "0D 7F"), "");
    EXPECT_EQ(f.send(2, "0D"), f.reply("00"));
    EXPECT_EQ(f.platform->calls, (std::vector<std::string>{"formatData 13 3", "request 13"}));
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kEnds, kModule, 22050}}));
}

// An unknown id on either side of the valid range gets no reply and no platform call, and request
// 2 must still work afterwards.
TEST(HostRequests, UnknownIdsAreIgnored) {
    Fixture f(1);
    EXPECT_EQ(f.send(9, ""), "");
    EXPECT_EQ(f.send(0, ""), "");
    EXPECT_TRUE(f.platform->calls.empty());
    EXPECT_EQ(f.send(2, "0D"), f.reply("00"));
}

// The requests are sent without arguments and must still give exactly one 22039 each, with no
// reply, not even for those that normally answer a status.
TEST(HostRequests, WithoutAPlatformClipboardEveryRequestIsANoOp) {
    ClipboardTestTree t(nullptr, 1);
    EXPECT_EQ(t.monitor->take().size(), 0u);  // the constructor ran before the monitor was set
    for (CS_RequestId id : {1, 2, 3, 4, 5, 6, 7, 8}) {
        EXPECT_TRUE(t.send(id, {}).empty()) << id;
    }
    std::vector<ClipSituation> seen = t.monitor->take();
    ASSERT_EQ(seen.size(), 8u);
    for (const ClipSituation& s : seen) EXPECT_EQ(s, (ClipSituation{kEnds, kModule, 22039}));
}

// --- requests to the host ---------------------------------------------------------------

// The host half answers request 2 with (found, length) and request 3 with what
// piece() gives for (offset, total).
struct HostData {
    bool found = true;
    int32_t length = 0;
    std::function<std::vector<uint8_t>(int32_t, int32_t)> piece;
    std::vector<std::string> seen;
};

// Installs the host's side of a data fetch. The handlers keep a reference to host, so it must live
// as long as requests can arrive, and a test may change its fields between fetches. Each handler
// reads all arguments and ends the request before it opens the reply.
void answerDataRequests(const CS_RCPtr<TestComponent*>& half, HostData& host) {
    half->onRequest(2, [&host](CS_InRequest& r) {
        CS_RCPtr<CS_Channel*> c = r.getChannel();
        int32_t format = c->readInt();
        std::string note = "request " + std::to_string(format);
        // The name is on the wire for formats 0xC000 to 0xFFFF only; reading it for any other
        // format would wait for bytes that were not sent.
        if (format >= 0xC000 && format <= 0xFFFF) {
            wchar_t* name = c->readUTF();
            note += ":" + narrow(name);
            CS_Channel::freeString(name);
        }
        host.seen.push_back(note);
        r.end();
        CS_OutRequest reply(r);
        c->writeByte(host.found ? 1 : 0);
        // The length follows only a found answer; after a 0 the reply is complete.
        if (host.found) c->writeInt(host.length);
        reply.flush();
        reply.end();
    });
    half->onRequest(3, [&host](CS_InRequest& r) {
        CS_RCPtr<CS_Channel*> c = r.getChannel();
        int32_t offset = c->readInt();
        int32_t total = c->readInt();
        host.seen.push_back("read " + std::to_string(offset) + " " + std::to_string(total));
        r.end();
        std::vector<uint8_t> piece = host.piece(offset, total);
        CS_OutRequest reply(r);
        c->writeInt(static_cast<int32_t>(piece.size()));
        if (!piece.empty()) c->write(piece.data(), static_cast<int32_t>(piece.size()));
        reply.flush();
        reply.end();
    });
}

TEST(ClientRequests, GetDataFetchesAFormatInPieces) {
    Fixture f(1);
    HostData host;
    host.length = 10;
    const std::vector<uint8_t> whole = hexBytes("10 11 12 13 14 15 16 17 18 19");
    // Gives at most four bytes whatever the total, which forces the client to go on asking:
    // offsets 0, 4 and 8, with the total staying 10.
    host.piece = [&](int32_t offset, int32_t) {
        int32_t n = std::min(4, 10 - offset);
        return std::vector<uint8_t>(whole.begin() + offset, whole.begin() + offset + n);
    };
    answerDataRequests(f.t->hostHalf(), host);
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.t->component->hostClipboard()->getData(0xC123, L"ABC", &data));
    EXPECT_EQ(data, whole);
    EXPECT_EQ(host.seen,
              (std::vector<std::string>{"request 49443:ABC", "read 0 10", "read 4 10", "read 8 10"}));
    EXPECT_TRUE(f.situations().empty());
}

struct FetchFailCase {
    const char* name;
    bool found;
    int32_t length;
    // Used as a yes or no: any value but 0 makes the host send one byte more than the total, so 5
    // bytes for a length of 4.
    int piecesTooLong;  // 0: the host answers nothing (length 0)
    std::vector<ClipSituation> situations;
    std::vector<std::string> seen;
};

std::ostream& operator<<(std::ostream& out, const FetchFailCase& c) { return out << c.name; }

class FetchFails : public ::testing::TestWithParam<FetchFailCase> {};

// A failed fetch must leave the caller's vector as it was, hence the 9 put in beforehand. The
// second fetch shows that the channel is still in step, which needs even an oversized piece to be
// read off completely.
TEST_P(FetchFails, AnswersFalseAndKeepsTheChannelWhole) {
    const FetchFailCase& c = GetParam();
    Fixture f(1);
    HostData host;
    host.found = c.found;
    host.length = c.length;
    host.piece = [&](int32_t, int32_t total) {
        return std::vector<uint8_t>(c.piecesTooLong ? static_cast<size_t>(total) + 1 : 0, 0x55);
    };
    answerDataRequests(f.t->hostHalf(), host);
    std::vector<uint8_t> data = {9};
    EXPECT_FALSE(f.t->component->hostClipboard()->getData(13, nullptr, &data));
    EXPECT_EQ(data, std::vector<uint8_t>{9});
    EXPECT_EQ(host.seen, c.seen);
    EXPECT_EQ(f.situations(), c.situations);
    // The next exchange still works.
    host.found = false;
    EXPECT_FALSE(f.t->component->hostClipboard()->getData(13, nullptr, &data));
}

// A bad length stops the fetch after request 2, so no read is seen. The limit case is 64 x 1024 x
// 1024 + 1 bytes. An oversized piece logs 22007 for itself and then 22006 for the failed fetch, as
// the empty piece does.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFails,
    ::testing::Values(
        FetchFailCase{"NotFound", false, 0, 0, {}, {"request 13"}},
        FetchFailCase{"NegativeLength", true, -1, 0, {{kEnds, kModule, 22050}}, {"request 13"}},
        // Above 64 MiB nothing is allocated or read.
        FetchFailCase{"HugeLength", true, (64 << 20) + 1, 0, {{kEnds, kModule, 22050}}, {"request 13"}},
        FetchFailCase{"EmptyPiece", true, 4, 0, {{kEnds, kModule, 22006}}, {"request 13", "read 0 4"}},
        // A piece beyond the total is read off the channel but not stored.
        FetchFailCase{"PieceTooLong",
                      true,
                      4,
                      1,
                      {{kGoesOn, kModule, 22007}, {kEnds, kModule, 22006}},
                      {"request 13", "read 0 4"}}),
    [](const ::testing::TestParamInfo<FetchFailCase>& info) { return std::string(info.param.name); });

// Five calls give five situations in call order. The first is 22008, because offset 4 of a total
// of 4 leaves nothing to read; the others lack a pointer or a format and give 22040. The outgoing
// channel must stay empty, since a half-sent request would spoil the next one.
TEST(ClientRequests, RefuseMissingArgumentsBeforeSending) {
    Fixture f(2);
    IGenericClipboard* host = f.t->component->hostClipboard();
    uint8_t buffer[4];
    EXPECT_EQ(host->readData(4, buffer, 4), 0);
    EXPECT_EQ(host->readData(0, nullptr, 4), 0);
    EXPECT_FALSE(host->getData(13, nullptr, nullptr));
    EXPECT_FALSE(host->requestData(13, nullptr, nullptr));
    host->setSupportedFormats(nullptr, nullptr, 0);
    EXPECT_TRUE(f.t->tree.pair().toHost().take().empty());
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kEnds, kModule, 22008},
                                                          {kEnds, kModule, 22040},
                                                          {kEnds, kModule, 22040},
                                                          {kEnds, kModule, 22040},
                                                          {kEnds, kModule, 22040}}));
}

// A revision 2 host sends no status for these requests, so the calls return without a host half to
// answer them and their bytes can be compared directly. Each take() empties the channel, leaving
// the next comparison with one request only.
TEST(ClientRequests, FlushOnlyRequestsOfARevision2HostAsTheyTravel) {
    Fixture f(2);
    IGenericClipboard* host = f.t->component->hostClipboard();
    // The header check takes the component id as a single byte, so it holds only while the id is
    // small enough to travel as one.
    const uint8_t id = static_cast<uint8_t>(f.t->component->getId());
    auto header = [&](uint8_t request) { return std::vector<uint8_t>{0x40, 0x01, id, request}; };
    auto expect = [&](uint8_t request, const char* body) {
        std::vector<uint8_t> e = header(request);
        std::vector<uint8_t> b = hexBytes(body);
        e.insert(e.end(), b.begin(), b.end());
        return toHex(e);
    };
    const uint32_t formats[] = {13, 0xC123};
    const wchar_t* names[] = {nullptr, L"ABC"};
    host->setSupportedFormats(formats, names, 2);
    // n, the formats, then per format a name flag and the name.
    EXPECT_EQ(toHex(f.t->tree.pair().toHost().take()), expect(1, "02 0D 80 81 41 23 00 01 00 03 41 42 43"));
    host->setClipboardOwner(1);
    EXPECT_EQ(toHex(f.t->tree.pair().toHost().take()), expect(5, "01"));
    host->stop();
    EXPECT_EQ(toHex(f.t->tree.pair().toHost().take()), expect(6, ""));
    host->initServer();
    EXPECT_EQ(toHex(f.t->tree.pair().toHost().take()), expect(7, ""));
}

// Here the client waits for a status after each call, so the host half needs handlers for requests
// 1 and 5. By the time a call returns its answer has been handled, and the test can compare
// without polling.
TEST(ClientRequests, ARevision1HostAnswersAnnouncementsAndOwnership) {
    Fixture f(1);
    CS_RCPtr<TestComponent*> half = f.t->hostHalf();
    std::vector<std::string> seen;
    auto answer = [&](const char* what, bool value) {
        return [&seen, what, value](CS_InRequest& r) {
            CS_RCPtr<CS_Channel*> c = r.getChannel();
            seen.push_back(what);
            // The owner byte 01 reads the same as the packed integer 1, so readInt() takes exactly
            // that byte.
            c->readInt();  // n or the owner byte's first value
            r.end();
            CS_OutRequest reply(r);
            c->writeByte(value ? 1 : 0);
            reply.flush();
            reply.end();
        };
    };
    half->onRequest(1, [&](CS_InRequest& r) {
        CS_RCPtr<CS_Channel*> c = r.getChannel();
        int32_t n = c->readInt();
        // Formats and name flags must both be read to the end before the request is closed. No
        // names were passed, so every flag is false and no name follows.
        for (int32_t i = 0; i < n; ++i) c->readInt();
        for (int32_t i = 0; i < n; ++i) c->readBoolean();
        seen.push_back("formats " + std::to_string(n));
        r.end();
        CS_OutRequest reply(r);
        c->writeByte(1);
        reply.flush();
        reply.end();
    });
    half->onRequest(5, answer("owner", false));
    const uint32_t format = 13;
    f.t->component->hostClipboard()->setSupportedFormats(&format, nullptr, 1);
    f.t->component->hostClipboard()->setClipboardOwner(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"formats 1", "owner"}));
    // A false answer to the owner request is logged.
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kGoesOn, kModule, 22010}}));
}

TEST(ClientRequests, WithoutAChannelTheComponentIsReleased) {
    Fixture f(2);
    f.t->component->release(CS_Component::kReleaseLocal, 5);
    // Throws away whatever the release logged, so that the comparison below sees only the
    // announcement, which fails with 22041 for want of a channel.
    f.situations();
    const uint32_t format = 13;
    f.t->component->hostClipboard()->setSupportedFormats(&format, nullptr, 1);
    EXPECT_EQ(f.situations(), (std::vector<ClipSituation>{{kEnds, kModule, 22041}}));
}

// --- class registration ------------------------------------------------------------------

TEST(ClipboardClass, IsRegisteredUnderItsNameWithVersionAndDispatchMode) {
    FrameworkTestScope scope;
    ASSERT_TRUE(registerClipboardClientClass());
    EXPECT_FALSE(registerClipboardClientClass());
    CS_Class* found = nullptr;
    ASSERT_TRUE(CS_ComponentServer::getInstance()->findClass(L"Veltrane::TQP::ClipboardClient", found));
    EXPECT_EQ(found->getDispatchMode(), 9);
    EXPECT_EQ(found->getVersion(), CS_Version(4, 0, 2, 0));
    CS_ComponentNode* made = found->newInstance();
    ASSERT_NE(dynamic_cast<ClipboardComponent*>(made), nullptr);
    // The instance goes back to the class that made it, and before the class is unregistered.
    EXPECT_TRUE(found->release(made));
    EXPECT_TRUE(unregisterClipboardClientClass());
    // The server instance may be gone after the last class is removed, so it is tested for null
    // before the lookup; either outcome means the class is no longer found.
    EXPECT_FALSE(CS_ComponentServer::getInstance() != nullptr &&
                 CS_ComponentServer::getInstance()->findClass(L"Veltrane::TQP::ClipboardClient", found));
    EXPECT_FALSE(unregisterClipboardClientClass());
}

}  // namespace
