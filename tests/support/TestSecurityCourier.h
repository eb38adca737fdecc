#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zvCS_SecurityMsgCourier.h"

namespace zvtest {

// A security courier that answers as the test tells it and keeps what it was shown.
class TestSecurityCourier : public zvCS_SecurityMsgCourier {
public:
    enum class Reply {
        Proceed,  // the user proceeds
        Refuse,   // the user refuses
        None,     // shown, but no answer stored
        NotShown  // the warning could not be shown (warn answers false)
    };

    explicit TestSecurityCourier(Reply reply = Reply::Refuse, bool errorShown = true);

    // As the session's courier: shows nothing unless the current message is a stream.
    bool warn() override;
    bool error(const wchar_t* text) override;

    void setReply(Reply reply);
    int warnCount() const;
    // The three check results as they were when warn was called.
    bool shownDateValid() const;
    bool shownIssuerValid() const;
    bool shownNameValid() const;
    // The text of the stream the last warning carried.
    std::string shownText() const;
    std::vector<std::wstring> errors() const;

private:
    mutable std::mutex m_mutex;
    Reply m_reply;
    bool m_errorShown;
    int m_warnCount = 0;
    bool m_date = false;
    bool m_issuer = false;
    bool m_name = false;
    std::string m_text;
    std::vector<std::wstring> m_errors;
};

}  // namespace zvtest
