/*
 * Checks how the SSL client judges a host's certificate, first in parts and then over a whole
 * connection. The courier tests cover the object that takes the verdict flags and the warning to
 * the user and brings the answer back. The next tests call the sorting of OpenSSL error codes and
 * the host name match directly. The table test then connects a client to a test host with a chosen
 * certificate and a scripted courier, and compares the outcome, flags, warning text and log with
 * its row. The certificate and key files have to be set before the connection starts.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "CS_Connection.h"
#include "CertFixtures.h"
#include "ConnectionTestScope.h"
#include "SSLLib.h"
#include "TQPClientNegotiator.h"
#include "TQPoverSSLClient.h"
#include "TestHost.h"
#include "TestSecurityCourier.h"
#include "zvCS_SecurityMsgCourier.h"

namespace {

using veltrane::TQPoverSSLClient;
using zvtest::CertFixture;
using zvtest::CertFixtures;
using zvtest::CertSpec;
using zvtest::ConnectionTestScope;
using zvtest::HostHello;
using zvtest::HostSession;
using zvtest::TestHost;
using zvtest::TestSecurityCourier;

// Test messages are narrow text, so characters from 128 up are shown as a question mark. It serves
// failure output only and is not a conversion to rely on.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// --- the courier ------------------------------------------------------------

TEST(SecurityMsgCourier, NewCourierIsEmpty) {
    TestSecurityCourier courier;
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_FALSE(courier.isDateValid());
    EXPECT_FALSE(courier.isIssuerValid());
    EXPECT_FALSE(courier.isNameValid());
    // Asked for by kind, missing text is an empty string, while the current message of a courier
    // with no kind is null.
    EXPECT_STREQ(static_cast<const wchar_t*>(courier.getMessage(zvCS_SecurityMsgCourier::kText)), L"");
    EXPECT_EQ(courier.getMessage(), nullptr);
    EXPECT_EQ(courier.answer(), zvCS_SecurityMsgCourier::kNoAnswer);
    // Both start at -1, so the zeros prove that getResult wrote them.
    int32_t result = -1, second = -1;
    courier.getResult(result, second);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second, 0);
}

TEST(SecurityMsgCourier, SettersFollowTheCurrentKind) {
    TestSecurityCourier courier;
    const uint8_t bytes[] = {0x01, 0x02, 0x03};

    // The last argument makes the stored item the current one, and the kind follows it.
    EXPECT_TRUE(courier.setBytes(bytes, 3, true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kBytes);
    EXPECT_EQ(courier.getByteCount(), 3u);
    EXPECT_EQ(std::memcmp(courier.getMessage(), bytes, 3), 0);
    EXPECT_FALSE(courier.setBytes(bytes, 0, true));  // old bytes gone, kind back to none
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_EQ(courier.getMessage(zvCS_SecurityMsgCourier::kBytes), nullptr);

    EXPECT_TRUE(courier.setText(L"certificate", true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kText);
    EXPECT_STREQ(static_cast<const wchar_t*>(courier.getMessage()), L"certificate");
    // Empty text counts as nothing stored: the call returns false, and the text set before is
    // gone.
    EXPECT_FALSE(courier.setText(L"", true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_STREQ(static_cast<const wchar_t*>(courier.getMessage(zvCS_SecurityMsgCourier::kText)), L"");
    // The result tells whether something was stored, not whether it became current, so it is true
    // although the kind stays at none.
    EXPECT_TRUE(courier.setText(UTL_String(L"kept"), false));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);

    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(courier.setStream(stream, false));  // stored, not current
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    // A stored item can be fetched by its kind even while it is not the current one.
    EXPECT_EQ(courier.getMessage(zvCS_SecurityMsgCourier::kStream), stream);
    EXPECT_FALSE(courier.warn());  // nothing current to show
    EXPECT_EQ(courier.warnCount(), 0);
    EXPECT_TRUE(courier.setStream(stream, true));
    // setKind returns the kind it replaces, so the first call gives back the stream kind and the
    // second the text kind set just before.
    EXPECT_EQ(courier.setKind(zvCS_SecurityMsgCourier::kText), zvCS_SecurityMsgCourier::kStream);
    EXPECT_EQ(courier.setKind(zvCS_SecurityMsgCourier::kStream), zvCS_SecurityMsgCourier::kText);
    EXPECT_FALSE(courier.setStream(nullptr, true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    // Setting null made the courier let go of the stream without closing it, so closing it is left
    // to the caller.
    std::fclose(stream);

    // The flag setters return the former value. The flag starts out false, so setting it to true
    // returns false, and setting it to false again returns true.
    EXPECT_FALSE(courier.setDateValid(true));
    EXPECT_TRUE(courier.setDateValid(false));
    EXPECT_FALSE(courier.setIssuerValid(true));
    EXPECT_FALSE(courier.setNameValid(true));
    EXPECT_TRUE(courier.isIssuerValid());
}

TEST(SecurityMsgCourier, AnswerBelongsToEachCourier) {
    TestSecurityCourier proceeding(TestSecurityCourier::Reply::Proceed);
    TestSecurityCourier other(TestSecurityCourier::Reply::Refuse);
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fputs("printed certificate", stream);
    // Writing leaves the position at the end, 19 bytes in, where a read would find nothing.
    std::rewind(stream);
    ASSERT_TRUE(proceeding.setStream(stream, true));
    EXPECT_TRUE(proceeding.warn());
    // The stream is closed before the shown text is compared, so the courier must have taken its
    // copy during warn().
    std::fclose(stream);
    EXPECT_EQ(proceeding.answer(), zvCS_SecurityMsgCourier::kProceed);
    EXPECT_EQ(proceeding.shownText(), "printed certificate");
    // The second courier was never asked, so an answer kept in common by all couriers would show
    // up here.
    EXPECT_EQ(other.answer(), zvCS_SecurityMsgCourier::kNoAnswer);
}

// --- what the verification errors say ------------------------------------------

struct ErrorCase {
    const char* name;
    std::vector<int> codes;
    bool issuerValid;
    bool dateValid;
    // Codes that belong to neither class, in the order they came and without repeats.
    std::vector<int> others;
};

TEST(CertificateCheck, VerificationErrorsByClass) {
    // A code clears the flag of its class, or else goes into the remaining list. For 14, 10, 33
    // the 10 clears the date flag and 14 and 33 remain. Two host name mismatches leave a single
    // 62.
    const ErrorCase cases[] = {
        {"none", {}, true, true, {}},
        {"expired", {X509_V_ERR_CERT_HAS_EXPIRED}, true, false, {}},
        {"notYetValid", {X509_V_ERR_CERT_NOT_YET_VALID}, true, false, {}},
        {"crlNextUpdateField", {16}, true, false, {}},
        {"selfSigned", {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}, false, true, {}},
        {"unknownIssuer", {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY}, false, true, {}},
        {"classBounds", {2, 8, 17, 32}, false, true, {}},
        {"both", {9, 20}, false, false, {}},
        // Outside both classes: still an error the user is shown.
        {"notAfterField", {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD}, true, true, {14}},
        {"crlLastUpdateField", {15}, true, true, {15}},
        {"unspecified", {1}, true, true, {1}},
        {"hostMismatch", {X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_HOSTNAME_MISMATCH}, true, true, {62}},
        {"mixed", {14, 10, 33}, true, false, {14, 33}},
    };
    for (const ErrorCase& c : cases) {
        TQPoverSSLClient::ErrorClasses classes = TQPoverSSLClient::classifyErrors(c.codes);
        EXPECT_EQ(classes.issuerValid, c.issuerValid) << c.name;
        EXPECT_EQ(classes.dateValid, c.dateValid) << c.name;
        EXPECT_EQ(classes.others, c.others) << c.name;
    }
}

// --- the host name ----------------------------------------------------------------

struct NameCase {
    const char* name;
    // Not owned. It points at certificates that outlive the case list.
    const CertFixture* certificate;
    const char* host;
    bool matches;
};

TEST(CertificateCheck, HostNameMatchesAsX509CheckHost) {
    CertFixtures& certs = CertFixtures::instance();
    CertSpec cnOnly;
    cnOnly.name = "cnonly";
    cnOnly.commonName = "cn-only.zentrova.test";
    // Static, like the ones below, so that each certificate is made once even when the test is
    // repeated in one process, and the pointers in the case list stay valid.
    static const CertFixture cnOnlyCert = certs.make(cnOnly);
    CertSpec sanFirst;
    sanFirst.name = "sanfirst";
    sanFirst.commonName = "cn.zentrova.test";
    sanFirst.dnsNames = {"san.zentrova.test"};
    static const CertFixture sanFirstCert = certs.make(sanFirst);
    CertSpec partial;
    partial.name = "partial";
    partial.commonName = "f*.zentrova.test";
    // The same partial wildcard is in both places, so neither the alternative name nor the common
    // name can let foo.zentrova.test through.
    partial.dnsNames = {"f*.zentrova.test"};
    static const CertFixture partialCert = certs.make(partial);
    CertSpec forged;  // one-line form "/O=x/CN=localhost/CN=evil.zentrova.test"
    forged.name = "forged";
    // The slash and CN= are plain characters inside the organization. A match on the one-line form
    // would take them for a common name, while a match on the separate fields does not.
    forged.organization = "x/CN=localhost";
    forged.commonName = "evil.zentrova.test";
    static const CertFixture forgedCert = certs.make(forged);
    CertSpec anonymous;
    anonymous.name = "anonymous";
    anonymous.organization = "";
    static const CertFixture anonymousCert = certs.make(anonymous);

    // A wildcard stands for exactly one label, so a.zentrova.test matches, but a.b.zentrova.test
    // and zentrova.test do not. Once a certificate has alternative DNS names, its common name no
    // longer counts: cn.zentrova.test fails where san.zentrova.test passes.
    const NameCase cases[] = {
        {"exact", &certs.host(), "localhost", true},
        {"letterCase", &certs.host(), "LocalHost", true},
        {"ipEntry", &certs.host(), "127.0.0.1", true},
        {"otherIp", &certs.host(), "127.0.0.2", false},
        {"otherName", &certs.host(), "other.zentrova.test", false},
        {"localhostNotExempt", &certs.otherName(), "localhost", false},
        {"wildcardOneLabel", &certs.wildcard(), "a.zentrova.test", true},
        {"wildcardLetterCase", &certs.wildcard(), "A.Zentrova.TEST", true},
        {"wildcardNotAcrossDots", &certs.wildcard(), "a.b.zentrova.test", false},
        {"wildcardNotTheSuffix", &certs.wildcard(), "zentrova.test", false},
        {"wildcardNotLocalhost", &certs.wildcard(), "localhost", false},
        {"partialWildcard", &partialCert, "foo.zentrova.test", false},
        {"commonNameWithoutAltNames", &cnOnlyCert, "cn-only.zentrova.test", true},
        {"altNamesBeforeCommonName", &sanFirstCert, "cn.zentrova.test", false},
        {"altName", &sanFirstCert, "san.zentrova.test", true},
        {"forgedCommonName", &forgedCert, "localhost", false},
        {"noNames", &anonymousCert, "localhost", false},
        {"emptyHost", &certs.host(), "", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(TQPoverSSLClient::nameMatches(c.certificate->cert.get(), c.host), c.matches) << c.name;
}

// --- the certificate table, end to end ---------------------------------------------

enum class Fixture { Host, Expired, OtherName, SelfSigned, Wildcard };
// None is shown the warning but gives no answer, NotShown cannot show it, and Absent means that
// the client gets no courier at all.
enum class Courier { Proceed, Refuse, None, NotShown, Absent };

struct TableCase {
    const char* name;
    Fixture fixture;
    Courier courier;
    // Looked for in the log as a situation number. The id of the thrown exception is not compared
    // with it.
    int failure;  // -1: connects
    bool warned;
    bool dateValid;
    bool issuerValid;
    bool nameValid;
    const char* shown;  // in the text of the warning
};

std::ostream& operator<<(std::ostream& out, const TableCase& c) { return out << c.name; }

const CertFixture& fixtureOf(Fixture f) {
    CertFixtures& certs = CertFixtures::instance();
    switch (f) {
        case Fixture::Host:
            return certs.host();
        case Fixture::Expired:
            return certs.expired();
        case Fixture::OtherName:
            return certs.otherName();
        case Fixture::SelfSigned:
            return certs.selfSigned();
        case Fixture::Wildcard:
            return certs.wildcard();
    }
    // Reached only by a value outside the enumeration. It keeps the function from ending without a
    // return value.
    return certs.host();
}

std::vector<TableCase> table() {
    using F = Fixture;
    using C = Courier;
    // Code 10 is sorted as a date error and code 18 as an issuer error, in line with the flags of
    // the rows that use these texts.
    const char* expired = "Certificate verification error 10: certificate has expired";
    const char* selfSigned = "Certificate verification error 18: self-signed certificate";
    // For a wrong name the warning is searched for the name the certificate does carry, since that
    // is what the user has to compare.
    const char* other = "other.zentrova.test";
    const char* wildcard = "*.zentrova.test";
    // Each faulty certificate has a single fault, so exactly one flag is false in its rows: the
    // date for Expired, the name for OtherName and Wildcard, the issuer for SelfSigned. Rows
    // without a courier list false throughout, but those values are never compared, as there is no
    // object to read them from.
    return {
        // A certificate in order never asks.
        {"HostProceed", F::Host, C::Proceed, -1, false, true, true, true, ""},
        {"HostRefuse", F::Host, C::Refuse, -1, false, true, true, true, ""},
        {"HostNone", F::Host, C::None, -1, false, true, true, true, ""},
        {"HostWithoutCourier", F::Host, C::Absent, -1, false, false, false, false, ""},
        // Otherwise only an explicit "proceed" lets the connection go on.
        {"ExpiredProceed", F::Expired, C::Proceed, -1, true, false, true, true, expired},
        {"ExpiredRefuse", F::Expired, C::Refuse, 11143, true, false, true, true, expired},
        {"ExpiredNone", F::Expired, C::None, 11143, true, false, true, true, expired},
        {"OtherNameProceed", F::OtherName, C::Proceed, -1, true, true, true, false, other},
        {"OtherNameRefuse", F::OtherName, C::Refuse, 11143, true, true, true, false, other},
        {"OtherNameNone", F::OtherName, C::None, 11143, true, true, true, false, other},
        {"SelfSignedProceed", F::SelfSigned, C::Proceed, -1, true, true, false, true, selfSigned},
        {"SelfSignedRefuse", F::SelfSigned, C::Refuse, 11143, true, true, false, true, selfSigned},
        {"SelfSignedNone", F::SelfSigned, C::None, 11143, true, true, false, true, selfSigned},
        {"WildcardProceed", F::Wildcard, C::Proceed, -1, true, true, true, false, wildcard},
        {"WildcardRefuse", F::Wildcard, C::Refuse, 11143, true, true, true, false, wildcard},
        {"WildcardNone", F::Wildcard, C::None, 11143, true, true, true, false, wildcard},
        // A warning that could not be shown, and no courier at all.
        {"ExpiredNotShown", F::Expired, C::NotShown, 11146, true, false, true, true, expired},
        {"ExpiredWithoutCourier", F::Expired, C::Absent, 11145, false, false, false, false, ""},
    };
}

class CertificateTable : public ::testing::TestWithParam<TableCase> {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        // Done once before the first row, so that certificates from the test CA pass the issuer
        // check and only the self-signed one fails it.
        CertFixtures::instance().trustTestCA();
    }
    // The built-in waits at a tenth: the hellos on either side of the TLS
    // handshake are awaited 500 ms, room for a loaded machine.
    ConnectionTestScope scope{0.1};
    // Declared after the scope, so the host is destroyed while the scope is still in place.
    TestHost host;
};

TEST_P(CertificateTable, ConnectsOrRefuses) {
    const TableCase& c = GetParam();
    const CertFixture& fixture = fixtureOf(c.fixture);
    // These are settings of the library and not of one connection, so each row sets both. A
    // certificate left over from the row before would not fit the new key.
    veltrane::SSLLib::setCertificateFile(UTL_String(fixture.certFile.c_str()));
    veltrane::SSLLib::setPrivateKeyFile(UTL_String(fixture.keyFile.c_str()));
    host.setHello(HostHello::negotiate(0x1880));

    // Stays empty for Absent, which makes the pointer passed to the negotiator null. In the other
    // rows the courier is declared before the client and so outlives it.
    std::unique_ptr<TestSecurityCourier> courier;
    switch (c.courier) {
        case Courier::Proceed:
            courier = std::make_unique<TestSecurityCourier>(TestSecurityCourier::Reply::Proceed);
            break;
        case Courier::Refuse:
            courier = std::make_unique<TestSecurityCourier>(TestSecurityCourier::Reply::Refuse);
            break;
        case Courier::None:
            courier = std::make_unique<TestSecurityCourier>(TestSecurityCourier::Reply::None);
            // A "proceed" left over from an earlier warning does not count.
            courier->setAnswer(zvCS_SecurityMsgCourier::kProceed);
            break;
        case Courier::NotShown:
            courier = std::make_unique<TestSecurityCourier>(TestSecurityCourier::Reply::NotShown);
            break;
        case Courier::Absent:
            break;
    }

    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    // The same marker as in the table: -1 means that nothing was thrown.
    int failure = -1;
    try {
        client->connect(L"localhost", host.port(),
                        CS_RCPtr<veltrane::ProtocolNegotiator*>(
                            new veltrane::TQPClientNegotiator(0x3A00, courier.get())));
    } catch (const veltrane::Exception& e) {
        failure = e.getId();
    }
    ConnectionTestScope::report();
    const std::wstring log = scope.logText();

    if (courier) {
        EXPECT_EQ(courier->warnCount() > 0, c.warned);
        EXPECT_EQ(courier->isDateValid(), c.dateValid);
        EXPECT_EQ(courier->isIssuerValid(), c.issuerValid);
        EXPECT_EQ(courier->isNameValid(), c.nameValid);
        EXPECT_EQ(courier->getKind(), zvCS_SecurityMsgCourier::kNone);  // no stream left behind
        if (c.warned) {
            // The values seen during the warning must equal the final ones, so the verdicts have
            // to be in place before the user is asked.
            EXPECT_EQ(courier->shownDateValid(), c.dateValid);
            EXPECT_EQ(courier->shownIssuerValid(), c.issuerValid);
            EXPECT_EQ(courier->shownNameValid(), c.nameValid);
            const std::string text = courier->shownText();
            EXPECT_NE(text.find("Certificate:"), std::string::npos) << text;
            EXPECT_NE(text.find(c.shown), std::string::npos) << c.shown << "\n" << text;
        }
    }

    // Refused rows have a session as well, because the host accepts the connection before the
    // client can judge its certificate.
    std::shared_ptr<HostSession> session = host.waitForSession(10000);
    ASSERT_TRUE(session);
    // The result is not checked here; started() below tells the two outcomes apart.
    session->waitReady(10000);
    if (c.failure == -1) {
        EXPECT_EQ(failure, -1) << narrow(log);
        EXPECT_TRUE(session->started());
        CS_Connection::destroy(client, true);
        EXPECT_TRUE(session->waitClosed(10000));
    } else {
        EXPECT_NE(failure, -1);
        // The space at the end keeps 11143 from matching the start of a longer number. A refused
        // row must log its own reason and also situation 11141.
        const std::wstring situation = L"Situation " + std::to_wstring(c.failure) + L" ";
        EXPECT_NE(log.find(situation), std::wstring::npos) << narrow(situation) << "\n" << narrow(log);
        EXPECT_NE(log.find(L"Situation 11141 "), std::wstring::npos);
        // Nothing of TQP went over the refused connection.
        EXPECT_FALSE(session->started());
        EXPECT_EQ(client->getState(), CS_Connection::kStateClosed);
        CS_Connection::destroy(client, false);
    }
    // The client's reader can still be running after destroy(). It gets up to 2000 waits of 5 ms,
    // ten seconds in all, before the host's end is closed.
    for (int i = 0; i < 2000 && client->hasRunningReader(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session->close();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CertificateTable, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
