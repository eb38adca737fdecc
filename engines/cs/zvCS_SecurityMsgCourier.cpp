/*
 * Holds bytes, text and a stream side by side, with m_kind naming the one that getMessage() hands
 * out. Each setter drops its own old content before it looks at the new, and touches m_kind only
 * when makeCurrent is set. Result codes and validity flags are separate state, so storing a
 * message leaves them as they were.
 */
#include "zvCS_SecurityMsgCourier.h"

#include <cwchar>
#include <new>

zvCS_SecurityMsgCourier::zvCS_SecurityMsgCourier() {
    try {
        // Made even when empty, because setText and getMessage dereference m_text without a null
        // test.
        m_text = std::make_unique<UTL_String>(L"");
    } catch (...) {
        m_result = 1;
        throw static_cast<int>(1);
    }
}

zvCS_SecurityMsgCourier::~zvCS_SecurityMsgCourier() = default;

// m_second, the message and the answer keep their values.
void zvCS_SecurityMsgCourier::reset() { m_result = 0; }

bool zvCS_SecurityMsgCourier::setBytes(const uint8_t* data, uint32_t count, bool makeCurrent) {
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    // With no new data, a current kBytes falls back to kNone, while a current kText or kStream
    // stays selected.
    if (makeCurrent && m_kind == kBytes) m_kind = kNone;
    if (data == nullptr || count == 0) return false;
    m_bytes.assign(data, data + count);
    if (makeCurrent) m_kind = kBytes;
    return true;
}

bool zvCS_SecurityMsgCourier::setText(const wchar_t* text, bool makeCurrent) {
    m_text->clear();
    if (makeCurrent && m_kind == kText) m_kind = kNone;
    if (text == nullptr || *text == L'\0') return false;
    *m_text = UTL_String(text);
    if (makeCurrent) m_kind = kText;
    return true;
}

bool zvCS_SecurityMsgCourier::setText(const UTL_String& text, bool makeCurrent) {
    return setText(text.isEmpty() ? nullptr : text.getWideChars(), makeCurrent);
}

bool zvCS_SecurityMsgCourier::setStream(FILE* stream, bool makeCurrent) {
    m_stream = nullptr;
    if (makeCurrent && m_kind == kStream) m_kind = kNone;
    if (stream == nullptr) return false;
    m_stream = stream;
    if (makeCurrent) m_kind = kStream;
    return true;
}

const void* zvCS_SecurityMsgCourier::getMessage(int kind) const {
    switch (kind) {
        case kBytes:
            // The vector keeps ownership, so the next setBytes invalidates this pointer.
            return m_bytes.empty() ? nullptr : m_bytes.data();
        case kText:
            return m_text->getWideChars();
        case kStream:
            return m_stream;
        default:
            return nullptr;
    }
}

int zvCS_SecurityMsgCourier::setKind(int kind) {
    int previous = m_kind;
    // Stored unchecked: a value such as 7 makes getMessage() answer null.
    m_kind = kind;
    return previous;
}

void zvCS_SecurityMsgCourier::getResult(int32_t& result, int32_t& second) const {
    result = m_result;
    second = m_second;
}

bool zvCS_SecurityMsgCourier::setDateValid(bool valid) {
    bool previous = m_dateValid;
    m_dateValid = valid;
    return previous;
}

bool zvCS_SecurityMsgCourier::setIssuerValid(bool valid) {
    bool previous = m_issuerValid;
    m_issuerValid = valid;
    return previous;
}

bool zvCS_SecurityMsgCourier::setNameValid(bool valid) {
    bool previous = m_nameValid;
    m_nameValid = valid;
    return previous;
}
