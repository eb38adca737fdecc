#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ClientProgram.h"

int main(int argc, char** argv) {
    int rc = ClientProgram::run(argc, argv);
    // Session threads may still run: end the process at once rather than
    // tear down what they use.
    std::fflush(nullptr);
    _exit(rc);
}
