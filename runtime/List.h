#pragma once

#include "Throwable.h"

// Singly linked list, newest first. Elements are values; pointers held are
// not owned. Not synchronised.
template <class T>
class List {
public:
    List() = default;
    virtual ~List() { freeLinks(); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    virtual void removeAll() { freeLinks(); }
    // Equality along the chain.
    virtual bool contains(const T& element) const {
        for (const Link* l = ptrToFirstLink_; l != nullptr; l = l->next) {
            if (l->element == element) return true;
        }
        return false;
    }
    // Requires a non-empty list; unlinks and frees the head.
    virtual void removeFirst() {
        requireLink();
        Link* head = ptrToFirstLink_;
        ptrToFirstLink_ = head->next;
        delete head;
    }

    void addFirst(const T& element) { ptrToFirstLink_ = new Link{element, ptrToFirstLink_}; }
    // Requires a non-empty list.
    T& firstElement() {
        requireLink();
        return ptrToFirstLink_->element;
    }
    const T& firstElement() const {
        requireLink();
        return ptrToFirstLink_->element;
    }
    bool isEmpty() const { return ptrToFirstLink_ == nullptr; }

private:
    struct Link {
        T element;
        Link* next;
    };

    void requireLink() const {
        if (ptrToFirstLink_ == nullptr) throw Error("ptrToFirstLink != 0");
    }
    void freeLinks() {
        while (ptrToFirstLink_ != nullptr) {
            Link* head = ptrToFirstLink_;
            ptrToFirstLink_ = head->next;
            delete head;
        }
    }

    Link* ptrToFirstLink_ = nullptr;
};
