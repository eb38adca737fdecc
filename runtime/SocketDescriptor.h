#pragma once

#include <condition_variable>
#include <mutex>

// A socket descriptor shared by every thread that calls on one socket (a reader, a
// writer, a closer). A call holds a Use while it is inside the system; close() shuts
// the socket down, which wakes every blocked call, waits until no call is inside, and
// only then releases the descriptor: exactly once, and never under a running call.
class SocketDescriptor {
public:
    SocketDescriptor() = default;
    // Releases a descriptor its owner forgot to close.
    ~SocketDescriptor();
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;

    // Takes over a fresh descriptor; one still open is closed first.
    void adopt(int fd);
    // Open and not being closed.
    bool isOpen() const;
    // Shuts down, waits for calls inside, closes. False when nothing was open.
    bool close();

    class Use {
    public:
        explicit Use(SocketDescriptor& descriptor);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // False when the descriptor was closed (or closing) when the call began.
        explicit operator bool() const { return m_fd >= 0; }
        int fd() const { return m_fd; }
        // True when close() began while this call was inside.
        bool closedMeanwhile() const;

    private:
        SocketDescriptor& m_descriptor;
        int m_fd;
    };

private:
    int acquire();
    void release();

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    int m_fd = -1;
    int m_users = 0;
    bool m_closing = false;
};
