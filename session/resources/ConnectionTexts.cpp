/*
 * Supplies the texts for failed or broken connections and for the connect dialog, looked up by key
 * through the exported table.
 */
#include "ResourceTables.h"

namespace {

// The third string names the arguments in placeholder order: IDS_SERVER_NR uses %s, %d and %s,
// hence "sds". Change a placeholder and its letters must change too.
const ResourceText kEntries[] = {
    {"IDS_CONNECTION_BROKEN_1", "The connection to %s was dropped.\n\n%s", "ss"},
    {"IDS_CONNECTION_BROKEN_2", "Failed to reconnect to %s.\n\n%s", "ss"},
    {"IDS_CONNECTION_FAILED", "Failed to connect to %s.\n\n%s", "ss"},
    {"IDS_CONNECTION_FAILED_MULTI", "Failed to connect to any of the hosts given.\n\n%s", "s"},
    {"IDS_CONNECTION_SSL_UNSUPPORTED", "The host does not support secure (TLS) connections.\n\n%s", "s"},
    {"IDS_CONTACT", "Please contact your system administrator.", ""},
    {"IDS_HOST_MSG2", "%s", "s"},
    {"IDS_QUERY_TRY_TO_RECONNECT_1", "Do you want to try to reconnect?", ""},
    {"IDS_QUERY_TRY_TO_RECONNECT_2", "Do you want to keep trying?", ""},
    {"IDS_SERVER_ADDR", "Please check the host address and try again.", ""},
    {"IDS_SERVER_NR", "The host %s is not responding on port %d.\n\n%s", "sds"},
    {"IDS_SERVER_SPCFR_MISSING", "No host address was given.\n\n%s", "s"},
    {"IDS_VER_MISMATCH", "The client and the host speak different protocol versions.\n\n%s", "s"},
    {"CONNECTION_Title", "Connect to Host", ""},
    {"CONNECTION_Cancel", "Cancel", ""},
    {"CONNECTION_Connect", "Connect", ""},
    {"CONNECTION_HostAddress", "Host address:", ""},
};

}  // namespace

// The row count is computed from the array, so adding a row needs no second edit here.
const ResourceTable kConnectionTexts = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
