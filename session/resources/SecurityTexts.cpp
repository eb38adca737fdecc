/*
 * Supplies the texts for the certificate warning, the secure-connection notice and the certificate
 * viewer. The company, date and name checks each have a Valid and an Invalid row.
 */
#include "ResourceTables.h"

namespace {

// An empty third string means the text takes no arguments. SSL_Message is the one row that takes
// any: its %ls is a wide string in printf terms, so it is marked "ls" rather than "s". Long texts
// are split into adjacent literals that the compiler joins, so the blank before each break must
// stay.
const ResourceText kEntries[] = {
    {"SSL_Title", "Security Alert", ""},
    {"SSL_YES", "Proceed", ""},
    {"SSL_NO", "Cancel", ""},
    {"SSL_View", "View Certificate", ""},
    {"SSL_WarningInfo",
     "The identity of the host cannot be confirmed. Information you exchange with it could be seen "
     "or changed by others.",
     ""},
    {"SSL_ValidCompany", "The certificate is from a trusted certifying authority.", ""},
    {"SSL_InvalidCompany",
     "The certificate is from a company you have not chosen to trust. View the certificate to decide "
     "whether you want to trust the certifying authority.",
     ""},
    {"SSL_ValidDate", "The certificate date is valid.", ""},
    {"SSL_InvalidDate", "The certificate has expired or is not yet valid.", ""},
    {"SSL_ValidName", "The certificate has a valid name matching the name of the host.", ""},
    {"SSL_InvalidName", "The name on the certificate does not match the name of the host.", ""},
    {"SSL_Proceed", "Do you want to proceed?", ""},
    {"SSL_Caption", "Secure Connection", ""},
    {"SSL_Message", "You are connected securely to %ls.", "ls"},
    {"SSL_View_Title", "Certificate", ""},
    {"SSL_View_OK", "OK", ""},
    {"SSL_View_INSTALL", "Install Certificate", ""},
    {"SSL_View_IssuedTo", "Issued to:", ""},
    {"SSL_View_IssuedBy", "Issued by:", ""},
    {"SSL_View_ValidFrom", "Valid from:", ""},
    {"SSL_View_ValidTo", "Valid to:", ""},
    {"SSL_View_Field", "Field", ""},
    {"SSL_View_Value", "Value", ""},
    {"SSL_View_Data", "Data:", ""},
};

}  // namespace

const ResourceTable kSecurityTexts = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
