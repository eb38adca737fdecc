#pragma once

#include <string>

#include "zvCS_SecurityMsgCourier.h"

// The session's security courier: shows the security alert on the main thread
// and keeps the user's answer in the courier; shows the transport's security
// messages as error boxes. Anything but an explicit proceed refuses.
class zvCD_SecurityMsgCourierMacSDL : public zvCS_SecurityMsgCourier {
public:
    static constexpr size_t kTextBufferSize = 500;

    zvCD_SecurityMsgCourierMacSDL();
    ~zvCD_SecurityMsgCourierMacSDL() override;

    // Blocks until the user answered; false (nothing shown) unless the current
    // message is the printed certificate as a stream.
    bool warn() override;
    bool error(const wchar_t* text) override;

    // The error box's message for text: "SSL_Message" with text as its one
    // argument, in UTF-8 cut to fit the buffer.
    static std::string formatMessage(const wchar_t* text);
};
