/*
 * Answers false to both calls: warn() first records kRefuse, and error() ignores the text it gets.
 */
#include "zvCD_SecurityMsgCourierMacSDL.h"

zvCD_SecurityMsgCourierMacSDL::zvCD_SecurityMsgCourierMacSDL() = default;

zvCD_SecurityMsgCourierMacSDL::~zvCD_SecurityMsgCourierMacSDL() = default;

bool zvCD_SecurityMsgCourierMacSDL::warn() {
    setAnswer(kRefuse);
    return false;
}

bool zvCD_SecurityMsgCourierMacSDL::error(const wchar_t*) { return false; }
