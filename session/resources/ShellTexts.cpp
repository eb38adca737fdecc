/*
 * Supplies the application menu titles and the link confirmation prompt, whose "sd" stands for a
 * host string and a port number.
 */
#include "ResourceTables.h"

namespace {

const ResourceText kEntries[] = {
    {"APP_MENU_UNTITLED", "Untitled", ""},
    {"APP_MENU_WINDOWS", "Windows", ""},
    {"IDS_LINK_CONNECT_CONFIRM",
     "A web link asks to connect to the host %s on port %d. Connect to this host?", "sd"},
    {"IDS_LINK_CONNECT_TITLE", "Confirm Connection", ""},
};

}  // namespace

const ResourceTable kShellTexts = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
