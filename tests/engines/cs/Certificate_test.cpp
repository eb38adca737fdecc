#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "CertFixtures.h"
#include "TestSecurityCourier.h"
#include "zvCS_SecurityMsgCourier.h"

namespace {

using zvtest::CertFixtures;
using zvtest::TestSecurityCourier;

// --- the courier ------------------------------------------------------------

TEST(SecurityMsgCourier, NewCourierIsEmpty) {
    TestSecurityCourier courier;
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_FALSE(courier.isDateValid());
    EXPECT_FALSE(courier.isIssuerValid());
    EXPECT_FALSE(courier.isNameValid());
    EXPECT_STREQ(static_cast<const wchar_t*>(courier.getMessage(zvCS_SecurityMsgCourier::kText)), L"");
    EXPECT_EQ(courier.getMessage(), nullptr);
    EXPECT_EQ(courier.answer(), zvCS_SecurityMsgCourier::kNoAnswer);
    int32_t result = -1, second = -1;
    courier.getResult(result, second);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(second, 0);
}

TEST(SecurityMsgCourier, SettersFollowTheCurrentKind) {
    TestSecurityCourier courier;
    const uint8_t bytes[] = {0x01, 0x02, 0x03};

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
    EXPECT_FALSE(courier.setText(L"", true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_STREQ(static_cast<const wchar_t*>(courier.getMessage(zvCS_SecurityMsgCourier::kText)), L"");
    EXPECT_TRUE(courier.setText(UTL_String(L"kept"), false));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);

    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(courier.setStream(stream, false));  // stored, not current
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    EXPECT_EQ(courier.getMessage(zvCS_SecurityMsgCourier::kStream), stream);
    EXPECT_FALSE(courier.warn());  // nothing current to show
    EXPECT_EQ(courier.warnCount(), 0);
    EXPECT_TRUE(courier.setStream(stream, true));
    EXPECT_EQ(courier.setKind(zvCS_SecurityMsgCourier::kText), zvCS_SecurityMsgCourier::kStream);
    EXPECT_EQ(courier.setKind(zvCS_SecurityMsgCourier::kStream), zvCS_SecurityMsgCourier::kText);
    EXPECT_FALSE(courier.setStream(nullptr, true));
    EXPECT_EQ(courier.getKind(), zvCS_SecurityMsgCourier::kNone);
    std::fclose(stream);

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
    std::rewind(stream);
    ASSERT_TRUE(proceeding.setStream(stream, true));
    EXPECT_TRUE(proceeding.warn());
    std::fclose(stream);
    EXPECT_EQ(proceeding.answer(), zvCS_SecurityMsgCourier::kProceed);
    EXPECT_EQ(proceeding.shownText(), "printed certificate");
    EXPECT_EQ(other.answer(), zvCS_SecurityMsgCourier::kNoAnswer);
}

}  // namespace
