#pragma once

#include "LocalizedStrings.h"

// One table per area of the client, each defined in resources/<Area>Texts.cpp.
// A new area adds its declaration here and its line to the list in
// LocalizedStrings.cpp.
extern const ResourceTable kShellTexts;
extern const ResourceTable kConnectionTexts;
extern const ResourceTable kSecurityTexts;
extern const ResourceTable kSessionTexts;
