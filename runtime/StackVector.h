/*
 * Keeps the elements in slots 0 to nextSlot_ - 1 of a fixed-length array. nextSlot_ is both the
 * element count and the slot the next push writes.
 */
#pragma once

#include "Stack.h"
#include "Throwable.h"
#include "Vector.h"

// Stack over a fixed-length Vector: at most length elements.
template <class T>
class StackVector : public Stack<T> {
public:
    explicit StackVector(int length) : data_(length) {}
    ~StackVector() override = default;
    StackVector(const StackVector&) = delete;
    StackVector& operator=(const StackVector&) = delete;

    // Resets only the count; the old elements stay in their slots until later pushes overwrite
    // them.
    void removeAll() override { nextSlot_ = 0; }
    bool isEmpty() const override { return nextSlot_ == 0; }
    // Requires room: nextSlot < length.
    void push(const T& element) override {
        if (nextSlot_ >= data_.length()) throw Error("(int)nextSlot < data.length()");
        data_.elementAt(nextSlot_) = element;
        // Counted after the assignment, so a copy that throws leaves the stack as it was.
        ++nextSlot_;
    }
    T pop() override {
        requireElement();
        --nextSlot_;
        return data_.elementAt(nextSlot_);
    }
    T& top() override {
        requireElement();
        // With three elements nextSlot_ is 3 and the top is in slot 2.
        return data_.elementAt(nextSlot_ - 1);
    }

    int size() const { return nextSlot_; }
    int length() const { return data_.length(); }

private:
    void requireElement() const {
        if (nextSlot_ == 0) throw Error("isEmpty() == false");
    }

    Vector<T> data_;
    int nextSlot_ = 0;
};
