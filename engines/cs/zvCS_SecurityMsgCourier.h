#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "UTL_String.h"

// Carries a security message from the transport to the user interface and the
// user's decision back. The TLS handler stores the certificate check's results and
// the printed certificate, clears the answer and calls warn; the connection goes on
// only when the answer is then kProceed. The session shell owns the concrete
// courier; it may hand the question to its user-interface thread and wait.
class zvCS_SecurityMsgCourier {
public:
    enum Kind : int { kNone = 0, kBytes = 1, kText = 2, kStream = 3 };
    enum Answer : int { kNoAnswer = 0, kProceed = 1, kRefuse = 2 };

    // Throws the int 1 (and sets the result code to 1) when the text cannot be made.
    zvCS_SecurityMsgCourier();
    virtual ~zvCS_SecurityMsgCourier();
    zvCS_SecurityMsgCourier(const zvCS_SecurityMsgCourier&) = delete;
    zvCS_SecurityMsgCourier& operator=(const zvCS_SecurityMsgCourier&) = delete;

    // Clears the result code.
    virtual void reset();
    // Shows the current message as a warning and stores the user's answer; true when shown.
    virtual bool warn() = 0;
    // Shows an error message for the text; true when shown.
    virtual bool error(const wchar_t* text) = 0;

    // The old bytes go first; false for no data or a count of 0.
    bool setBytes(const uint8_t* data, uint32_t count, bool makeCurrent);
    // The old text goes first; false for an absent or empty text.
    bool setText(const wchar_t* text, bool makeCurrent);
    bool setText(const UTL_String& text, bool makeCurrent);
    // The stream is not owned; true when one was stored.
    bool setStream(FILE* stream, bool makeCurrent);

    // The bytes (1), the text's wide characters (2), the stream (3), else null.
    const void* getMessage(int kind) const;
    const void* getMessage() const { return getMessage(m_kind); }
    uint32_t getByteCount() const { return static_cast<uint32_t>(m_bytes.size()); }
    int getKind() const { return m_kind; }
    // Answers the previous kind.
    int setKind(int kind);

    void getResult(int32_t& result, int32_t& second) const;

    // The user's answer to the last warning of this courier.
    int answer() const { return m_answer.load(std::memory_order_acquire); }
    // Answers the previous answer.
    int setAnswer(int answer) { return m_answer.exchange(answer, std::memory_order_acq_rel); }

    bool isDateValid() const { return m_dateValid; }
    bool isIssuerValid() const { return m_issuerValid; }
    bool isNameValid() const { return m_nameValid; }
    // Each answers the previous value.
    bool setDateValid(bool valid);
    bool setIssuerValid(bool valid);
    bool setNameValid(bool valid);

protected:
    void setResult(int32_t result, int32_t second) {
        m_result = result;
        m_second = second;
    }

private:
    int m_kind = kNone;
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<UTL_String> m_text;
    FILE* m_stream = nullptr;
    int32_t m_result = 0;
    int32_t m_second = 0;
    bool m_dateValid = false;
    bool m_issuerValid = false;
    bool m_nameValid = false;
    std::atomic<int> m_answer{kNoAnswer};
};
