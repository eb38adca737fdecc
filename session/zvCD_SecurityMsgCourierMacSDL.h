#pragma once

#include "zvCS_SecurityMsgCourier.h"

// The session's security courier. Until the user can be asked, every warning
// is refused (the connection fails closed) and every error stops the handshake.
class zvCD_SecurityMsgCourierMacSDL : public zvCS_SecurityMsgCourier {
public:
    zvCD_SecurityMsgCourierMacSDL();
    ~zvCD_SecurityMsgCourierMacSDL() override;

    bool warn() override;
    bool error(const wchar_t* text) override;
};
