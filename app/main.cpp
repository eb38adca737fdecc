#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ClientProgram.h"
#include "ClientSessionHandlers.h"

int main(int argc, char** argv) {
    // The session thread, the dialogs and the component classes of the real client.
    ClientSessionHandlers::install();
    int rc = ClientProgram::run(argc, argv);
    // Session threads may still run: end the process at once rather than
    // tear down what they use.
    std::fflush(nullptr);
    _exit(rc);
}
