#include "ClientSessionMap.h"

#include <mutex>

namespace {

std::mutex& mapMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ClientSessionMap::Map>& slot() {
    static std::shared_ptr<ClientSessionMap::Map> map;
    return map;
}

}  // namespace

std::shared_ptr<ClientSessionMap::Map> ClientSessionMap::create() {
    auto map = std::make_shared<Map>();
    std::lock_guard<std::mutex> lock(mapMutex());
    slot() = map;
    return map;
}

std::shared_ptr<ClientSessionMap::Map> ClientSessionMap::get() {
    std::lock_guard<std::mutex> lock(mapMutex());
    return slot();
}
