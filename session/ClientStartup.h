#pragma once

class SessionInstantiator;

// The client side of the component framework, brought up on the main thread
// before the session thread starts.
class ClientStartup {
public:
    // Program monitor, component server, client log, the session class object
    // and the client session map, in that order; false from the first step that
    // failed, which is also written to standard error and the client log.
    static bool startClientComponents();
    static bool startClientComponents(int argc, const char* const* argv);
    // The registrars of the client component classes, in table order.
    static void registerClientClasses();
    static void unregisterClientClasses();
    // The class object of "Veltrane::TQP::Client" registered by the last start; null before.
    static SessionInstantiator* getSessionClass();
};

// One client component class the host creates by name.
struct ClientClassRegistrar {
    const wchar_t* classIdentifier;
    void (*registerClass)();
    void (*unregisterClass)();
};

// The registrars in the order the client registers them: display, clipboard,
// audio, client drives, printing.
class ClientClassTable {
public:
    static const ClientClassRegistrar* entries();
    static int count();
};
