#pragma once

#include "renderer/AbstractDCCaret.h"

// The software caret: it exists for the host's bookkeeping and draws nothing.
class CaretRIP : public AbstractDCCaret {
public:
    bool create(int64_t, int64_t, int32_t) override { return true; }
    void update(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t) override {}
    bool getState(State& out) override;
};
