#pragma once

// The client start-up's registrar of the host's sound output component,
// "Veltrane::TQP::Audio2Client", playing through SDL; and its counterpart.
bool registerAudio2ClientClass();
void unregisterAudio2ClientClass();
