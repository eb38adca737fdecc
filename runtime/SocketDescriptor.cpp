/*
 * Counts the calls using the descriptor so that close can wait for the last one; m_lock guards the
 * descriptor, the count and the closing flag together.
 */
#include "SocketDescriptor.h"

#include <sys/socket.h>
#include <unistd.h>

SocketDescriptor::~SocketDescriptor() { close(); }

void SocketDescriptor::adopt(int fd) {
    // Runs before the lock is taken, because close locks the same non-recursive mutex.
    close();
    std::lock_guard<std::mutex> guard(m_lock);
    m_fd = fd;
}

bool SocketDescriptor::isOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fd >= 0 && !m_closing;
}

bool SocketDescriptor::close() {
    std::unique_lock<std::mutex> guard(m_lock);
    // A second closer gets false at once, without waiting for the first to finish.
    if (m_fd < 0 || m_closing) return false;
    m_closing = true;
    // Wakes recv, send, accept and poll on other threads; they see m_closing.
    ::shutdown(m_fd, SHUT_RDWR);
    // Waiting gives up m_lock, which release needs to lower the count.
    m_idle.wait(guard, [this] { return m_users == 0; });
    int fd = m_fd;
    m_fd = -1;
    m_closing = false;
    guard.unlock();
    ::close(fd);
    return true;
}

int SocketDescriptor::acquire() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0 || m_closing) return -1;
    ++m_users;
    return m_fd;
}

void SocketDescriptor::release() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_users == 0 && m_closing) m_idle.notify_all();
}

SocketDescriptor::Use::Use(SocketDescriptor& descriptor)
    : m_descriptor(descriptor), m_fd(descriptor.acquire()) {}

SocketDescriptor::Use::~Use() {
    // A failed acquire added no user, so there is none to take away.
    if (m_fd >= 0) m_descriptor.release();
}

bool SocketDescriptor::Use::closedMeanwhile() const {
    std::lock_guard<std::mutex> guard(m_descriptor.m_lock);
    return m_descriptor.m_closing;
}
