#include "ClientStartup.h"

#include <atomic>

namespace {

const ClientClassRegistrar kEmpty[] = {
    {nullptr, nullptr, nullptr},  // end of the table
};

std::atomic<const ClientClassRegistrar*> g_entries{kEmpty};

}  // namespace

const ClientClassRegistrar* ClientClassTable::entries() { return g_entries.load(); }

int ClientClassTable::count() {
    int n = 0;
    for (const ClientClassRegistrar* e = entries(); e->classIdentifier != nullptr; ++e) ++n;
    return n;
}

void ClientClassTable::install(const ClientClassRegistrar* entries) {
    g_entries.store(entries != nullptr ? entries : kEmpty);
}
