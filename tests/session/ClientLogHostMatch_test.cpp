/*
 * Checks with a table of file names and hosts which logs count as renamed logs of a given host. A
 * match needs the form that a rename gives, with the ".log" ending and the host as a complete
 * field in its own place.
 */
#include <gtest/gtest.h>

#include "ClientLogManager.h"

// Equality with some field is not enough: "u" and "1" are complete fields of the first name too,
// but they stand where the user and the number belong, so neither matches.
TEST(ClientLogHostMatch, OnlyTheWholeHostFieldMatches) {
    struct Case {
        const char* file;
        const char* host;
        bool match;
    } cases[] = {
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "hostA", true},
        {"Talvora_hostA_2__2020-01-02_00-00-00.log", "hostA", true},
        {"Talvora_u_hostB_1__2020-01-01_00-00-00.log", "hostA", false},
        {"Talvora_u_hostAB_1__2020-01-01_00-00-00.log", "hostA", false},
        {"Talvora_u_xhostA_1__2020-01-01_00-00-00.log", "hostA", false},
        // Short names a host might report must not pick up other hosts' logs.
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "a", false},
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "_", false},
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "", false},
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "1", false},
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.log", "u", false},
        // The first name of a log that was never renamed holds no host.
        {"Talvora__2020-01-01_00-00-00__4711.log", "4711", false},
        {"hostA-notes.txt", "hostA", false},
        {"Talvora_u_hostA_1__2020-01-01_00-00-00.txt", "hostA", false},
        {"Talvora_u_10.0.0.1_3__2021-05-06_07-08-09.log", "10.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientLogManager::isRenamedLogOfHost(c.file, c.host), c.match) << c.file << " / " << c.host;
}
