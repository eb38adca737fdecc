#include "TestSecurityCourier.h"

#include <cstdio>

namespace zvtest {

TestSecurityCourier::TestSecurityCourier(Reply reply, bool errorShown)
    : m_reply(reply), m_errorShown(errorShown) {}

bool TestSecurityCourier::warn() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (getKind() != kStream) return false;
    FILE* stream = static_cast<FILE*>(const_cast<void*>(getMessage(kStream)));
    if (stream == nullptr) return false;
    ++m_warnCount;
    m_date = isDateValid();
    m_issuer = isIssuerValid();
    m_name = isNameValid();
    m_text.clear();
    char chunk[1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) m_text.append(chunk, got);
    switch (m_reply) {
        case Reply::Proceed:
            setAnswer(kProceed);
            return true;
        case Reply::Refuse:
            setAnswer(kRefuse);
            return true;
        case Reply::None:
            return true;
        case Reply::NotShown:
            setResult(7, 8);
            return false;
    }
    return false;
}

bool TestSecurityCourier::error(const wchar_t* text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_errors.push_back(text != nullptr ? text : L"");
    return m_errorShown;
}

void TestSecurityCourier::setReply(Reply reply) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reply = reply;
}

int TestSecurityCourier::warnCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_warnCount;
}

bool TestSecurityCourier::shownDateValid() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_date;
}

bool TestSecurityCourier::shownIssuerValid() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_issuer;
}

bool TestSecurityCourier::shownNameValid() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_name;
}

std::string TestSecurityCourier::shownText() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_text;
}

std::vector<std::wstring> TestSecurityCourier::errors() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_errors;
}

}  // namespace zvtest
