/*
 * Answers a caret state query with eight zeros and reports success.
 */
#include "renderer/CaretRIP.h"

bool CaretRIP::getState(State& out) {
    out = State();
    return true;
}
