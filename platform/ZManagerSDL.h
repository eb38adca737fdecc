#pragma once

#include <memory>

#include "WindowOrderer.h"
#include "ZManager.h"

// The stacking order that also arranges the session's local windows.
class ZManagerSDL : public ZManager {
public:
    // Without an orderer the X11 one is used.
    explicit ZManagerSDL(std::unique_ptr<WindowOrderer> orderer = nullptr);
    ~ZManagerSDL() override;
    void apply() override;

private:
    std::unique_ptr<WindowOrderer> m_orderer;
};
