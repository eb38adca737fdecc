/*
 * Holds one process-wide pointer in an atomic; install() swaps it and returns the previous one.
 */
#include "DisplayInformation.h"

#include <atomic>

namespace {
std::atomic<DisplayInformation*> g_information{nullptr};
}

DisplayInformation* DisplayInformation::get() { return g_information.load(); }

DisplayInformation* DisplayInformation::install(DisplayInformation* information) {
    return g_information.exchange(information);
}
