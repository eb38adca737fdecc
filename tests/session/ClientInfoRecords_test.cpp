/*
 * Compares the client information records with the exact bytes expected on the wire. A filled
 * parameter record is written through a channel over in-memory pipes, flushed and turned into hex,
 * then matched against parts joined by protocol version. One test decrypts the session key from
 * the record instead, as the encrypted bytes depend on a fresh key. The remaining tests check time
 * zone names and the zone data read from the local settings.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CS_Exception.h"
#include "ClientPrintingEnvironment.h"
#include "LoopbackFixtures.h"
#include "MemoryChannel.h"
#include "MemoryPipe.h"
#include "PrintTestTree.h"
#include "RSAKeyGen.h"
#include "RSASecretKey.h"
#include "SessionParameters.h"
#include "TestHostTree.h"
#include "TimeZoneInfo.h"
#include "TqpWriteUtil.h"

using namespace zvtest;

namespace {

// Writes through a channel over an in-memory pipe and hands back what it wrote.
class Capture {
public:
    // Members are built in the order of their declaration, so both pipes exist before the channel
    // that receives them. The input pipe stays empty because these tests only write.
    Capture()
        : m_in(std::make_shared<MemoryPipe>()),
          m_out(std::make_shared<MemoryPipe>()),
          m_channel(new MemoryChannel(m_in, m_out)) {}
    CS_Channel& channel() { return *m_channel.get(); }
    std::string hex() {
        // Bytes still in the channel's buffer are not in the pipe yet, so a missing flush would
        // make the output look short or empty.
        m_channel->flushOutputBuffer();
        return toHex(m_out->take());
    }

private:
    std::shared_ptr<MemoryPipe> m_in, m_out;
    CS_RCPtr<MemoryChannel*> m_channel;
};

// Encodes expected values with the test tree's PrintArgs, so longer strings needn't be spelled out
// as hex.
std::string h(const PrintArgs& a) { return toHex(a.bytes()); }
// Joins hex parts with single blanks. Empty parts are skipped, since a doubled blank would break
// the comparison with the captured text.
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " ";
        out += p;
    }
    return out;
}

// The constants below hold the encoded form of these values, so a change to a field here needs the
// matching change there.
SessionParameters record() {
    SessionParameters p;
    p.commandLine = L"-l";
    DisplayCapabilities& d = p.displayCapabilities;
    d.recordSize = 24;
    d.md5Upper = -1;
    d.displayWidth = 1440;
    d.displayHeight = 900;
    d.usableRight = 1440;
    d.usableBottom = 875;
    d.displayFlags = 0x300F;
    // Large values take a longer form: 0x20002F7 becomes 88 80 02 F7, where the 8 in the first
    // byte stands 22 bits up and the last two bytes are the low 16 bits.
    d.windowFlags = 0x20002F7;
    d.capabilityLevel = 2;
    d.capabilityFlags = 0x40000240;
    p.sessionNumber = 7;
    p.reconnectId = 9;
    // The halves differ, 5 and 3, so the expected bytes show which of them a version sends and
    // where.
    p.serverId = 0x0000000500000003ull;
    p.sessionKey = std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x01", 16);
    p.sessionFlags = 1;
    p.authority = L"au";
    p.timeZone.bias = 480;
    p.timeZone.standardName = L"PST";
    p.timeZone.daylightName = L"PST";
    // Each element goes out as two bytes, high byte first, so 11 becomes 00 0B.
    const uint16_t sd[8] = {0, 11, 0, 1, 2, 0, 0, 0}, dd[8] = {0, 3, 0, 2, 2, 0, 0, 0};
    std::copy(sd, sd + 8, p.timeZone.standardDate);
    std::copy(dd, dd + 8, p.timeZone.daylightDate);
    p.timeZone.daylightBias = -60;
    p.timeZone.zoneId = 1;
    p.timeZone.windowsZoneName = L"Pacific Standard Time";
    p.clientVersion[0] = 6;
    p.clientVersion[1] = 2;
    p.clientVersion[2] = 3;
    p.clientVersion[3] = 32554;
    p.firstLocale = L"de_DE.UTF-8";
    p.secondLocale = L"de_DE.UTF-8";
    return p;
}

// Display part: the default seamless record on a 1440 x 900 display with a
// menu bar: flags 0x300F, window flags 0x20002F7, level 2, capabilities 0x40000240.
const std::string kDisplayBody =
    "18 7F 00 8B 20 87 04 00 00 8B 20 86 6B 00 00 00 00 80 80 30 0F 88 80 02 F7 02 A0 80 80 48 00";
// The same body with two zero bytes in front; version 1 sends the body without them.
const std::string kDisplayType2 = "00 00 " + kDisplayBody;
const std::string kKeyBytes = "11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01";
// 6, 2 and 3 take one byte each, while 32554 is 0x7F2A and needs the longer form 80 80 7F 2A.
const std::string kClientVersion = "06 02 03 80 80 7F 2A";
// Standard and daylight dates, each eight 16-bit big-endian values.
const std::string kStandardDate = "00 00 00 0B 00 00 00 01 00 02 00 00 00 00 00 00";
const std::string kDaylightDate = "00 00 00 03 00 00 00 02 00 02 00 00 00 00 00 00";
// Bias 480, "PST", the standard date, bias 0, "PST", the daylight date, bias -60, zone id 1.
const std::string kZoneType1 =
    join({"83 60", "00 03 50 53 54", kStandardDate, "00", "00 03 50 53 54", kDaylightDate, "44", "01"});
// The later zone form puts the Windows zone name before the unchanged first form.
const std::string kZoneType2 = join({h(PrintArgs().str("Pacific Standard Time")), kZoneType1});

// Builds the start of the record up to the command line. Newer versions add fields in front of
// older ones, so the order of the conditions is the wire order. Version 9 gives 9, the server id
// halves 5 and 3, false, 1, false for the missing computer name, both locales and the command
// line.
std::string head(int version) {
    PrintArgs a;
    if (version >= 2) a.i(version);
    if (version == 9) a.i(5).i(3);
    if (version >= 8) a.boolean(false).i(1);
    if (version >= 7) a.boolean(false);
    if (version >= 3) a.boolean(true).str("de_DE.UTF-8").boolean(true).str("de_DE.UTF-8");
    // A present string is a true byte, a two-byte length and the text, so "-l" becomes 01 00 02 2D
    // 6C.
    a.boolean(true).str("-l");
    return h(a);
}

}  // namespace

TEST(ClientInfoRecords, FixedPartsTravelAsTheHostReadsThem) {
    // Compact ints: 480, -60 and the others used above.
    EXPECT_EQ(h(PrintArgs().i(480)), "83 60");
    // One byte holds seven bits with a sign: 0x44 is 68, and 68 - 128 = -60.
    EXPECT_EQ(h(PrintArgs().i(-60)), "44");
    // The high bit of 8B marks a second byte: 11 * 128 + 32 = 1440.
    EXPECT_EQ(h(PrintArgs().i(1440)), "8B 20");
}

// In 03 07 00 02 61 75 00 the 3 is the server id's low half, 7 the session number, then "au" with
// its length and a false for the missing credentials. From version 5 on, the version and the
// reconnect id 9 stand before the key bytes.
TEST(ClientInfoRecords, VersionsWithoutHostKey) {
    struct Case {
        int version;
        std::string expected;
    } cases[] = {
        // Version 1: no version int, no key; the server id's low half leads the credentials.
        {1, join({head(1), "01 00 00", kDisplayBody, "03 07 00 02 61 75 00", kZoneType1, kClientVersion})},
        // Version 5: display type 2 with time-zone type 1; the 16 key bytes follow the reconnect id.
        {5, join({head(5), "01 00 00", kDisplayType2, "05 09", kKeyBytes, "03 07 00 02 61 75 00", kZoneType1,
                  kClientVersion})},
        {6, join({head(6), "01 00 00", kDisplayType2, "06 09", kKeyBytes, "03 07 00 02 61 75 00", kZoneType2,
                  kClientVersion})},
        // Version 8: the server id's low half inside the credential part.
        {8, join({head(8), "01 00 00", kDisplayType2, "08 09", kKeyBytes, "03 07 00 02 61 75 00", kZoneType2,
                  kClientVersion})},
        // Version 9: the whole server id first, none in the credential part.
        {9, join({head(9), "01 00 00", kDisplayType2, "09 09", kKeyBytes, "07 00 02 61 75 00", kZoneType2,
                  kClientVersion})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Capture capture;
        SessionParameters p = record();
        // With no host key the 16 session key bytes appear in plain form in the output.
        TqpWriteUtil::writeClientInfo(capture.channel(), p, c.version, nullptr);
        EXPECT_EQ(capture.hex(), c.expected);
    }
}

TEST(ClientInfoRecords, VersionOutOfRangeWritesNothingAndFails) {
    for (int version : {0, -1, 10, 11}) {
        SCOPED_TRACE(version);
        Capture capture;
        SessionParameters p = record();
        try {
            TqpWriteUtil::writeClientInfo(capture.channel(), p, version, nullptr);
            // Reached only when the call returns normally, so a missing exception can't pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const CS_Exception& e) {
            EXPECT_EQ(e.getId(), 11129);
        }
        // Empty output even after a flush shows that the version is checked before the first byte
        // is written.
        EXPECT_EQ(capture.hex(), "");
    }
}

TEST(ClientInfoRecords, AbsentLocalesAndCredentialsAreFalseBooleans) {
    Capture capture;
    SessionParameters p = record();
    p.firstLocale.clear();
    p.secondLocale.clear();
    // Credentials and computer name are set here while the locales are empty, so present and
    // absent optional strings meet in one record: "pw" gives 01 00 02 70 77 and the two locales
    // give 00 00.
    p.credentials.reset(new std::wstring(L"pw"));
    p.computerName.reset(new std::wstring(L"box"));
    TqpWriteUtil::writeClientInfo(capture.channel(), p, 7, nullptr);
    EXPECT_EQ(capture.hex(),
              join({"07", "01 00 03 62 6F 78", "00 00", "01 00 02 2D 6C", "01 00 00", kDisplayType2, "07 09",
                    kKeyBytes, "03 07 00 02 61 75", "01 00 02 70 77", kZoneType2, kClientVersion}));
}

TEST(ClientInfoRecords, SessionKeyTravelsEncryptedUnderTheHostKey) {
    RSAKeyGen generator;
    // A 512-bit modulus is 64 bytes long, which bounds the size of the encrypted key.
    std::unique_ptr<RSASecretKey> secret = generator.generateKeys(512);
    ASSERT_TRUE(secret);
    Capture capture;
    SessionParameters p = record();
    TqpWriteUtil::writeCredentials(capture.channel(), p, 6, secret.get());
    std::vector<uint8_t> bytes = hexBytes(capture.hex().c_str());
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0x06);
    EXPECT_EQ(bytes[1], 0x09);
    // The count as a compact int: one byte below 64, "80 40" for 64.
    size_t at = 3;
    size_t n = bytes[2];
    // A set high bit means a two-byte count: 80 40 gives 0 * 128 + 64 = 64.
    if ((bytes[2] & 0x80) != 0) {
        n = (static_cast<size_t>(bytes[2] & 0x7F) << 7) | bytes[3];
        at = 4;
    }
    ASSERT_LE(n, 64u);
    // The encrypted number travels without leading zero bytes, so it can be shorter than 64. Fewer
    // than 60 would need five zero bytes in a row at the front, which is too rare to allow for.
    ASSERT_GE(n, 60u);
    ASSERT_GE(bytes.size(), at + n);
    BigNumPtr c(BN_bin2bn(bytes.data() + at, static_cast<int>(n), nullptr));
    BigNumPtr m = secret->decrypt(c.get());
    // BN_num_bytes doesn't count leading zeros. The key starts with 0x11, so all 16 bytes come
    // back and can be compared directly.
    std::vector<uint8_t> plain(static_cast<size_t>(BN_num_bytes(m.get())));
    BN_bn2bin(m.get(), plain.data());
    EXPECT_EQ(toHex(plain), kKeyBytes);
    // What follows the encrypted key is the same as in the plain form: server id half, session
    // number, authority and no credentials.
    EXPECT_EQ(toHex(std::vector<uint8_t>(bytes.begin() + at + n, bytes.end())), "03 07 00 02 61 75 00");
}

TEST(ClientInfoRecords, PrinterDataRecord) {
    struct Case {
        const char* name;
        bool present;
        std::string expected;
    } cases[] = {
        {"none", false, "00"},
        // A printer without a driver name: false in its place, the rest and the int 1 still follow.
        {"one", true,
         join({"01 01",
               h(PrintArgs().boolean(true).str("id").boolean(true).str("Macintosh").boolean(true).str("pc")),
               "01 00 01 70", "01", "01 00 01 70 00 00", "01 00 08 77 69 6E 70 72 69 6E 74",
               "01 00 03 52 41 57", "01", "00"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is filled in both cases; only the pointer passed to the writer decides
        // whether more than a single false byte goes out.
        ClientPrintingEnvironment env;
        env.filled = 1;
        env.clientId = "id";
        env.osName = "Macintosh";
        env.computerName = "pc";
        env.defaultPrinterName = "p";
        std::unique_ptr<ClientPrinter> printer(new ClientPrinter());
        printer->name = "p";
        env.printers["p"] = std::move(printer);
        // The count is a field of its own and has to agree with the number of map entries.
        env.printerCount = 1;
        Capture capture;
        TqpWriteUtil::WriteClientPrinterData(capture.channel(), c.present ? &env : nullptr);
        EXPECT_EQ(capture.hex(), c.expected);
    }
}

// A known abbreviation picks the name; an unknown one such as XYZ falls back to the bias, which is
// positive west of Greenwich. 780 is 13 hours west and -900 is 15 hours east, each beyond the last
// real zone, and they give the zone at that end.
TEST(TimeZone, NamesFromAbbreviationAndBias) {
    struct Case {
        const wchar_t* abbreviation;
        int64_t bias;
        const wchar_t* expected;
    } cases[] = {
        {L"PST", 480, L"Pacific Standard Time"},
        {L"CST", 360, L"Central Standard Time"},
        {L"GMT", 0, L"GMT Standard Time"},
        {L"NZ", -720, L"New Zealand Standard Time"},
        {L"CEST", -60, L"Central Europe Standard Time"},  // the standard-time bias of CET
        {L"AEST", -600, L"AUS Eastern Standard Time"},
        {L"XYZ", 780, L"Dateline Standard Time"},
        {L"XYZ", -900, L"Line Islands Standard Time"},
    };
    for (const Case& c : cases) {
        TimeZoneInfo zone;
        zone.standardName = c.abbreviation;
        zone.bias = c.bias;
        EXPECT_EQ(windowsZoneName(zone), c.expected) << narrow(c.abbreviation);
    }
}

TEST(TimeZone, FilledFromTheLocalZoneWithFixedDates) {
    struct Case {
        const char* tz;
        time_t when;
        int64_t id;
        int64_t bias;
        const wchar_t* name;
        const wchar_t* windows;
    } cases[] = {
        {"PST8PDT", 1700000000, 1, 480, L"PST", L"Pacific Standard Time"},  // November
        {"PST8PDT", 1690000000, 2, 480, L"PDT", L"Pacific Standard Time"},  // July: fallback by hour
        {"Europe/Berlin", 1690000000, 2, -60, L"CEST", L"Central Europe Standard Time"},
        {"UTC", 1700000000, 1, 0, L"UTC", L"UTC"},
    };
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old serves only to
    // tell whether TZ was set.
    const std::string saved = old != nullptr ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // Makes the C library reread TZ before the zone is queried.
        tzset();
        TimeZoneInfo zone;
        EXPECT_EQ(getTimeZoneInfo(zone, c.when), c.id);
        // The bias stays the standard one in summer too: Pacific time in July is 420 minutes
        // behind UTC, yet 480 is expected.
        EXPECT_EQ(zone.bias, c.bias);
        EXPECT_EQ(zone.standardName, c.name);
        // Both names hold the abbreviation in force at the given moment, so July gives PDT twice.
        EXPECT_EQ(zone.daylightName, c.name);
        EXPECT_EQ(zone.daylightBias, -60);
        EXPECT_EQ(zone.standardBias, 0);
        // The switch dates are the same for each zone in the table, even for UTC, which has no
        // daylight time.
        EXPECT_EQ(std::vector<uint16_t>(zone.standardDate, zone.standardDate + 8),
                  (std::vector<uint16_t>{0, 11, 0, 1, 2, 0, 0, 0}));
        EXPECT_EQ(std::vector<uint16_t>(zone.daylightDate, zone.daylightDate + 8),
                  (std::vector<uint16_t>{0, 3, 0, 2, 2, 0, 0, 0}));
        EXPECT_EQ(windowsZoneName(zone), c.windows);
    }
    // An unset TZ means the system's default zone and differs from an empty one, so it is removed
    // again rather than set to "".
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
