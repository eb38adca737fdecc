#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

#include "RCObject.h"

// The locks behind every smart pointer: a small pool of spin locks, one chosen
// by the smart pointer's address. A lock guards only the short swap or copy of
// one pointer's fields (never a release, never a call out), so a thread holds
// at most one of them at a time and waits for it only a few instructions.
class CS_RCPtrLock {
public:
    static constexpr std::size_t kStripes = 64;

    static std::atomic<bool>& of(const void* owner) {
        const auto a = reinterpret_cast<std::uintptr_t>(owner);
        return s_stripes[((a >> 4) ^ (a >> 10)) & (kStripes - 1)].locked;
    }

    class Guard {
    public:
        explicit Guard(const void* owner) : l_(of(owner)) {
            for (unsigned spins = 0; l_.exchange(true, std::memory_order_acquire);) {
                while (l_.load(std::memory_order_relaxed)) {
                    if (++spins < 128) {
                        pause();
                    } else {
                        std::this_thread::yield();
                    }
                }
            }
        }
        ~Guard() { l_.store(false, std::memory_order_release); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        static void pause() {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::atomic<bool>& l_;
    };

private:
    struct alignas(64) Stripe {
        std::atomic<bool> locked;
    };
    // Zero-initialised: every lock starts free.
    static inline Stripe s_stripes[kStripes];
};

// Smart pointer to a veltrane::RCObject: reading, replacing and dropping the
// pointee are each atomic with respect to other threads using the same smart
// pointer. It holds either a live object (owning exactly one reference) or
// null, never an object being destroyed. The pointee is read without a lock;
// copying and replacing take the pointer's lock only to swap or reference, and
// an old pointee is released after the lock is given up.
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
    CS_RCPtrOf(const CS_RCPtrOf& other) {
        E* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.takeReference(p, o);
        // Nobody else sees this pointer yet.
        p_.store(p, std::memory_order_relaxed);
        obj_.store(o, std::memory_order_relaxed);
    }
    CS_RCPtrOf(CS_RCPtrOf&& other) noexcept {
        E* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.detach(p, o);
        p_.store(p, std::memory_order_relaxed);
        obj_.store(o, std::memory_order_relaxed);
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, E*>::value>>
    CS_RCPtrOf(const CS_RCPtrOf<U>& other) {  // NOLINT
        U* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.takeReference(p, o);
        p_.store(p, std::memory_order_relaxed);
        obj_.store(o, std::memory_order_relaxed);
    }
    // Takes the other's reference over: no count changes hands.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, E*>::value>>
    CS_RCPtrOf(CS_RCPtrOf<U>&& other) noexcept {  // NOLINT
        U* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.detach(p, o);
        p_.store(p, std::memory_order_relaxed);
        obj_.store(o, std::memory_order_relaxed);
    }

    // No other thread may use a smart pointer while it is destroyed, so its
    // reference is dropped without the lock.
    ~CS_RCPtrOf() {
        veltrane::RCObject* o = obj_.load(std::memory_order_relaxed);
        if (o != nullptr) o->release();
    }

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
    template <class U, class = std::enable_if_t<std::is_convertible<U*, E*>::value>>
    CS_RCPtrOf& operator=(CS_RCPtrOf<U>&& other) noexcept {
        U* p = nullptr;
        veltrane::RCObject* o = nullptr;
        other.detach(p, o);
        adopt(p, o);
        return *this;
    }

    // Drops the held reference; the smart pointer becomes null. The old object
    // is released after the lock is given up, so its destruction never runs
    // under a smart pointer's lock.
    void release() {
        if (obj_.load(std::memory_order_acquire) == nullptr) return;
        veltrane::RCObject* old = nullptr;
        {
            CS_RCPtrLock::Guard guard(this);
            old = obj_.exchange(nullptr, std::memory_order_relaxed);
            p_.store(nullptr, std::memory_order_release);
        }
        if (old != nullptr) old->release();
    }

    // One atomic read of the pointee. Test and use are two reads.
    E* get() const { return p_.load(std::memory_order_acquire); }
    E* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    template <class U>
    friend class CS_RCPtrOf;

    // A new reference to the pointee, taken under this pointer's lock: while
    // it is held the pointer's own reference keeps the pointee alive.
    template <class P>
    void takeReference(P*& p, veltrane::RCObject*& o) const {
        p = nullptr;
        o = nullptr;
        if (obj_.load(std::memory_order_acquire) == nullptr) return;
        CS_RCPtrLock::Guard guard(this);
        veltrane::RCObject* held = obj_.load(std::memory_order_relaxed);
        if (held != nullptr && held->addRef() >= 1) {
            p = p_.load(std::memory_order_relaxed);
            o = held;
        }
    }

    void detach(E*& p, veltrane::RCObject*& o) {
        p = nullptr;
        o = nullptr;
        if (obj_.load(std::memory_order_acquire) == nullptr) return;
        CS_RCPtrLock::Guard guard(this);
        p = p_.exchange(nullptr, std::memory_order_relaxed);
        o = obj_.exchange(nullptr, std::memory_order_relaxed);
    }

    void assign(E* p) {
        static_assert(std::is_base_of<veltrane::RCObject, E>::value, "CS_RCPtr needs a veltrane::RCObject");
        if (p == get()) return;
        // Reference the new object before dropping the old one, which may be
        // what keeps the new one alive.
        veltrane::RCObject* o = p;
        if (o != nullptr && o->addRef() < 1) {
            p = nullptr;
            o = nullptr;
        }
        adopt(p, o);
    }

    // Takes over a reference the caller already owns.
    void adopt(E* p, veltrane::RCObject* o) {
        veltrane::RCObject* old = nullptr;
        {
            CS_RCPtrLock::Guard guard(this);
            if (o != nullptr && o == obj_.load(std::memory_order_relaxed)) {
                old = o;  // already held: drop the extra reference, count unchanged
            } else {
                old = obj_.exchange(o, std::memory_order_relaxed);
                p_.store(p, std::memory_order_release);
            }
        }
        if (old != nullptr) old->release();
    }

    std::atomic<E*> p_{nullptr};                     // the pointee as its own class
    std::atomic<veltrane::RCObject*> obj_{nullptr};  // the same object, for counting without the full class
};

template <class T>
using CS_RCPtr = CS_RCPtrOf<std::remove_pointer_t<T>>;
