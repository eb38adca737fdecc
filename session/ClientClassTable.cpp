#include "ClientStartup.h"

namespace {

// Each client component adds its line here, in this order: display, clipboard,
// audio, client drives, printing.
const ClientClassRegistrar kRegistrars[] = {
    {nullptr, nullptr, nullptr},  // end of the table
};

}  // namespace

const ClientClassRegistrar* ClientClassTable::entries() { return kRegistrars; }

int ClientClassTable::count() { return static_cast<int>(sizeof kRegistrars / sizeof kRegistrars[0]) - 1; }
