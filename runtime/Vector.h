#pragma once

#include <memory>

#include "Throwable.h"

// Fixed-length array of values, allocated at construction. Not synchronised.
template <class T>
class Vector {
public:
    explicit Vector(int length)
        : length_(length > 0 ? length : 0), data_(new T[length_ > 0 ? length_ : 1]()) {}
    virtual ~Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    int length() const { return length_; }
    int size() const { return length_; }

    // Requires index < size; a violation throws Error naming the condition.
    T& elementAt(int index) {
        check(index);
        return data_[index];
    }
    const T& elementAt(int index) const {
        check(index);
        return data_[index];
    }
    T& operator[](int index) { return elementAt(index); }
    const T& operator[](int index) const { return elementAt(index); }

private:
    void check(int index) const {
        if (index < 0 || index >= length_) throw Error("index < size");
    }

    int length_;
    std::unique_ptr<T[]> data_;
};
