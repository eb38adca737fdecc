/*
 * Keeps the installed display provider in an atomic pointer; passing install's result back in
 * restores the earlier one.
 */
#include "SessionDisplayInformation.h"

#include <atomic>

namespace {
std::atomic<SessionDisplayInformation*> g_information{nullptr};
}

SessionDisplayInformation* SessionDisplayInformation::get() { return g_information.load(); }

SessionDisplayInformation* SessionDisplayInformation::install(SessionDisplayInformation* information) {
    return g_information.exchange(information);
}
