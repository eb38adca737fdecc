#pragma once

#include <pthread.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "RCObject.h"

// The recursive lock of one smart pointer. Smart pointers are made and copied on
// every request path, so this lock is a statically initialised pthread mutex held
// in place: no allocation and no back-end object per pointer.
class CS_RCPtrLock {
public:
    CS_RCPtrLock() = default;
    ~CS_RCPtrLock() { pthread_mutex_destroy(&m_); }
    CS_RCPtrLock(const CS_RCPtrLock&) = delete;
    CS_RCPtrLock& operator=(const CS_RCPtrLock&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }

    class Guard {
    public:
        explicit Guard(CS_RCPtrLock& l) : l_(l) { l_.lock(); }
        ~Guard() { l_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CS_RCPtrLock& l_;
    };

private:
    pthread_mutex_t m_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Smart pointer to a veltrane::RCObject that carries its own recursive lock:
// reading, replacing and dropping the pointee are each atomic with respect to
// other threads using the same smart pointer. It holds either a live object
// (owning exactly one reference) or null, never an object being destroyed.
//
// Write it with the pointer type or the class: CS_RCPtr<CS_Channel*> and
// CS_RCPtr<CS_Channel> name the same type. Include this header rather than
// forward-declaring CS_RCPtr (it is an alias). Copying, moving, dropping and
// destroying work while the pointee's class is incomplete; taking a raw
// pointer and converting between pointee types need the full class.
template <class E>
class CS_RCPtrOf {
public:
    using element_type = E;

    CS_RCPtrOf() = default;
    CS_RCPtrOf(E* p) { assign(p); }  // NOLINT: implicit, like the raw pointer it replaces
    CS_RCPtrOf(std::nullptr_t) {}    // NOLINT
    CS_RCPtrOf(const CS_RCPtrOf& other) { other.takeReference(p_, obj_); }
    CS_RCPtrOf(CS_RCPtrOf&& other) noexcept { other.detach(p_, obj_); }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, E*>::value>>
    CS_RCPtrOf(const CS_RCPtrOf<U>& other) {  // NOLINT
        U* p = nullptr;
        other.takeReference(p, obj_);
        p_ = p;
    }

    virtual ~CS_RCPtrOf() { release(); }

    CS_RCPtrOf& operator=(E* p) {
        assign(p);
        return *this;
    }
    CS_RCPtrOf& operator=(std::nullptr_t) {
        release();
        return *this;
    }
    CS_RCPtrOf& operator=(const CS_RCPtrOf& other) {
        if (&other != this) {
            E* p = nullptr;
            veltrane::RCObject* o = nullptr;
            other.takeReference(p, o);
            adopt(p, o);
        }
        return *this;
    }
    CS_RCPtrOf& operator=(CS_RCPtrOf&& other) noexcept {
        if (&other != this) {
            E* p = nullptr;
            veltrane::RCObject* o = nullptr;
            other.detach(p, o);
            adopt(p, o);
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, E*>::value>>
    CS_RCPtrOf& operator=(const CS_RCPtrOf<U>& other) {
        U* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.takeReference(p, o);
        adopt(p, o);
        return *this;
    }

    // Drops the held reference; the smart pointer becomes null.
    // The old object is released after the lock is given up, so its destruction
    // never runs under this pointer's lock (no lock-order ties to its destructor).
    void release() {
        veltrane::RCObject* old = nullptr;
        {
            CS_RCPtrLock::Guard guard(lock_);
            old = std::exchange(obj_, nullptr);
            p_ = nullptr;
        }
        if (old != nullptr) old->release();
    }

    // One locked read of the pointee. Test and use are two reads.
    E* get() const {
        CS_RCPtrLock::Guard guard(lock_);
        return p_;
    }
    E* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    template <class U>
    friend class CS_RCPtrOf;

    // A new reference to the pointee, taken under this pointer's lock.
    template <class P>
    void takeReference(P*& p, veltrane::RCObject*& o) const {
        CS_RCPtrLock::Guard guard(lock_);
        if (obj_ != nullptr && obj_->addRef() >= 1) {
            p = p_;
            o = obj_;
        } else {
            p = nullptr;
            o = nullptr;
        }
    }

    void detach(E*& p, veltrane::RCObject*& o) {
        CS_RCPtrLock::Guard guard(lock_);
        p = std::exchange(p_, nullptr);
        o = std::exchange(obj_, nullptr);
    }

    void assign(E* p) {
        static_assert(std::is_base_of<veltrane::RCObject, E>::value, "CS_RCPtr needs a veltrane::RCObject");
        veltrane::RCObject* old = nullptr;
        {
            CS_RCPtrLock::Guard guard(lock_);
            if (p == p_) return;
            // Reference the new object before dropping the old one, which may be
            // what keeps the new one alive.
            veltrane::RCObject* o = p;
            if (o != nullptr && o->addRef() < 1) {
                p = nullptr;
                o = nullptr;
            }
            old = swapIn(p, o);
        }
        if (old != nullptr) old->release();
    }

    // Takes over a reference the caller already owns.
    void adopt(E* p, veltrane::RCObject* o) {
        veltrane::RCObject* old = nullptr;
        {
            CS_RCPtrLock::Guard guard(lock_);
            if (o != nullptr && o == obj_) {
                old = o;  // already held: drop the extra reference, count unchanged
            } else {
                old = swapIn(p, o);
            }
        }
        if (old != nullptr) old->release();
    }

    // Stores the new pointee under the lock and hands back the old one to release.
    veltrane::RCObject* swapIn(E* p, veltrane::RCObject* o) {
        veltrane::RCObject* old = obj_;
        p_ = p;
        obj_ = o;
        return old;
    }

    mutable CS_RCPtrLock lock_;
    E* p_ = nullptr;                     // the pointee as its own class
    veltrane::RCObject* obj_ = nullptr;  // the same object, for counting without the full class
};

template <class T>
using CS_RCPtr = CS_RCPtrOf<std::remove_pointer_t<T>>;
