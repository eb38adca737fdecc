#pragma once

#include <memory>

#include "TObjectMap.h"

// The process-wide map from session number to the session component; a new
// start replaces the previous map. Values are not owned.
class ClientSessionMap {
public:
    using Map = TObjectMap<int32_t, void*>;

    static std::shared_ptr<Map> create();
    static std::shared_ptr<Map> get();
};
