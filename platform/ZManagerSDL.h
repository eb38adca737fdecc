#pragma once

#include <memory>

#include "WindowOrderer.h"
#include "ZManagerRIP.h"

// The stacking order that also arranges the session's local windows.
class ZManagerSDL : public ZManagerRIP {
public:
    // Without an orderer the X11 one is used.
    explicit ZManagerSDL(std::unique_ptr<WindowOrderer> orderer = nullptr);
    ~ZManagerSDL() override;
    void apply() override;

protected:
    // Hidden and minimised windows show nothing.
    bool isWindowVisible(AbstractWindow* window) override;

private:
    std::unique_ptr<WindowOrderer> m_orderer;
};
