#pragma once

#include <cstdint>
#include <vector>

class CS_Class;

// One process-wide layer that the framework brings up with the component
// server: start answers whether the layer now runs, stop whether it went down
// cleanly. Neither may throw.
struct CS_FrameworkLayer {
    int rank;
    const char* name;
    bool (*start)();
    bool (*stop)();
};

// A class object that the component server registers at its start and deletes
// at its shutdown.
struct CS_BuiltInClass {
    int rank;
    const wchar_t* identifier;
    // A new class object, or null when it cannot be made.
    CS_Class* (*make)();
};

// The framework's start-up as one ordered list. The component server's first
// start-up initialises the monitor layer and its own registry, registers the
// built-in classes in table order, then starts the layers by ascending rank;
// its last shutdown (and a start-up that fails half way) stops the started
// layers in the reverse order before it frees the registry they use.
//
// Each part of the framework takes the rank its position requires, for its
// layer and for its class object, so that the order lives in one place: in the
// tables of CS_FrameworkLayers.cpp, or added before the first start-up.
class CS_FrameworkLayers {
public:
    enum Rank : int {
        kChannelLayer = 100,
        kConnectionLayer = 200,
        kTlsLibrary = 300,
        kDefaultLogger = 400,
        kBridgeLayer = 500,
    };
    enum ClassRank : int {
        kComponentClass = 10,
        kConnectionClass = 20,
        kClassFactoryClass = 30,
        kSessionComponentClass = 40,
        kBridgeClass = 50,
        kBridgeRouterClass = 60,
        kPingerClass = 70,
        kBrowserComponentClass = 80,
        kProgramMonitorClass = 90,
    };

    // Every layer, by ascending rank.
    static std::vector<CS_FrameworkLayer> getLayers();
    // Adds a layer at a rank of its own; false when the rank is taken or the
    // layer has no start or stop. A running server keeps the layers it started.
    static bool addLayer(const CS_FrameworkLayer& layer);
    // Removes the layer of that rank; false when there is none.
    static bool removeLayer(int rank);

    // The built-in classes in registration order (ascending rank).
    static std::vector<CS_BuiltInClass> getBuiltInClasses();
    // False when the rank is taken, or without an identifier or a maker.
    static bool addBuiltInClass(const CS_BuiltInClass& builtIn);
    static bool removeBuiltInClass(int rank);
};
