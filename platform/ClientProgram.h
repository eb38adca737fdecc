#pragma once

// The client program's start-up and main loop, as main runs them: the process
// locale, SDL's video and audio, the private events, the application
// delegate with the launch arguments, then the loop until SDL's quit event.
// The loop's handlers are plugged in before.
class ClientProgram {
public:
    // 0 when the loop ended; 1 when SDL could not give the private events.
    static int run(int argc, char** argv);

    // setlocale from the environment, falling back to C.UTF-8 when its
    // character set is not UTF-8.
    static void configureLocale();
};
