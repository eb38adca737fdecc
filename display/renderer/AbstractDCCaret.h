/*
 * Sets out the calls a caret implementation answers: a creation that can fail, an update without a
 * result, and a state query that fills eight integers.
 */
#pragma once

#include <cstdint>

// A caret the host creates by id.
class AbstractDCCaret {
public:
    struct State {
        int64_t values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    };
    virtual ~AbstractDCCaret() = default;
    virtual bool create(int64_t a, int64_t b, int32_t sessionId) = 0;
    virtual void update(int64_t v1, int64_t v2, int64_t v3, int64_t v4, int64_t v5, int64_t v6,
                        int64_t v7) = 0;
    virtual bool getState(State& out) = 0;
};
