/*
 * Gives the abstract node interface its one out-of-line destructor definition.
 */
#include "CS_ComponentNode.h"

CS_ComponentNode::~CS_ComponentNode() = default;
