/*
 * Supplies the messages shown when a session cannot be created, is ended, or cannot be shared, and
 * when sign-in fails. Rows are keyed by name, so renaming a key here breaks a lookup that still
 * uses the old one.
 */
#include "ResourceTables.h"

namespace {

// No text here has a placeholder, so the third string is empty in each row; a row that gains one
// must list its argument there. The SHADOW_RQST_RSP_NO keys share a long beginning and differ in
// their endings, so they have to be compared whole.
const ResourceText kEntries[] = {
    {"EC_MAX_USERS_EXCEEDED", "The host has reached its maximum number of users. Try again later.", ""},
    {"EC_ADMIN_SHUTDOWN", "The session was ended by an administrator.", ""},
    {"EC_SESSION_CREATION_FAILURE", "The host could not create a session.", ""},
    {"EC_AUTHENTICATION_FAILED", "Sign-in to the host failed.", ""},
    {"EC_SERVER_DISCONNECTED", "The host ended the session.", ""},
    {"EC_CONNECTION_NOT_ALLOWED", "The host does not allow this connection.", ""},
    {"EC_PTA_NOT_SUPPORTED", "The host does not support pass-through sign-in.", ""},
    {"EC_NO_DEPENDENT_SERVERS", "No host is available to run the session.", ""},
    {"EC_LOCAL_PTA_NOT_SUPPORTED", "Pass-through sign-in is not supported for this client.", ""},
    {"EC_PTA_FAILED", "Pass-through sign-in failed.", ""},
    {"EC_SESSION_OWNER_DISCONNECT_SUSPEND", "The session's owner disconnected; the session is suspended.",
     ""},
    {"EC_SESSION_OWNER_DISCONNECT_TERMINATE", "The session's owner disconnected; the session has ended.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO", "The session's owner declined the request to share the session.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO_DCON",
     "The session's owner is disconnected and cannot share the session.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO_PGM", "The session's program does not allow sharing.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO_SDOWN_NOW", "The shared session is shutting down now.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO_SDOWN_SOON", "The shared session will shut down soon.", ""},
    {"EC_SESSION_SHADOW_RQST_RSP_NO_TMOUT",
     "The session's owner did not answer the request to share the session.", ""},
    {"EC_SESSION_SHADOW_VERSION_NOT_COMPATIBLE", "This client's version cannot share the session.", ""},
    {"EC_OIDC_BROWSER_REQUIRED", "Sign-in to this host needs a web browser.", ""},
};

}  // namespace

// The pointer and count travel together because the array's length is lost once it is handed over
// as a pointer.
const ResourceTable kSessionTexts = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
