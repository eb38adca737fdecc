/*
 * Makes plain components with new and destroys them with delete, turning any exception during
 * construction into null, so callers test a pointer instead of catching.
 */
#include "CS_ComponentClass.h"

#include "CS_Component.h"
#include "CS_Version.h"

CS_ComponentClass::CS_ComponentClass() : CS_Class(CS_Version(4, 0, 4, 0)) {}

CS_ComponentClass::~CS_ComponentClass() = default;

CS_ComponentNode* CS_ComponentClass::newInstance() {
    try {
        return new CS_Component();
    } catch (...) {
        return nullptr;
    }
}

bool CS_ComponentClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}
