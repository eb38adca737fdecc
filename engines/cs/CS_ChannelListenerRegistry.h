#pragma once

class CS_ChannelListener;

// The channel listeners that a session-object key may name. Session objects
// are kept untyped, and the peer chooses the key a bridge looks up: an object
// found there becomes a channel's listener only when it was registered here
// under that very address, so no other kind of object can be taken for one.
//
//   registry entry:  CS_ChannelListenerRegistry::add(processor);      // its listener face
//                    connection->addSessionObject(7, static_cast<CS_ChannelListener*>(processor));
//   bridge:          connection->findSessionObject(7, object);
//                    CS_ChannelListener* l = CS_ChannelListenerRegistry::find(object);   // null: refused
class CS_ChannelListenerRegistry {
public:
    static void add(CS_ChannelListener* listener);
    // Called before the listener goes.
    static void remove(CS_ChannelListener* listener);
    // The listener registered at the address; null for any other object.
    static CS_ChannelListener* find(void* sessionObject);
};
