/*
 * Keeps the newest element at the front of a linked list. push adds there, and top and pop read
 * there after checking that an element exists.
 */
#pragma once

#include "List.h"
#include "Stack.h"
#include "Throwable.h"

// Stack over a linked list: any number of elements.
template <class T>
class StackList : public Stack<T> {
public:
    StackList() = default;
    ~StackList() override = default;
    StackList(const StackList&) = delete;
    StackList& operator=(const StackList&) = delete;

    void removeAll() override { list_.removeAll(); }
    bool isEmpty() const override { return list_.isEmpty(); }
    void push(const T& element) override { list_.addFirst(element); }
    T pop() override {
        requireElement();
        // Copied out before removeFirst takes the element off the list; pop returns the copy.
        T element = list_.firstElement();
        list_.removeFirst();
        return element;
    }
    T& top() override {
        requireElement();
        return list_.firstElement();
    }

private:
    void requireElement() const {
        if (list_.isEmpty()) throw Error("isEmpty() == false");
    }

    List<T> list_;
};
