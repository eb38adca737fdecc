#pragma once

// Unlocked doubly linked queue of pointers; guarded by its owner's lock.
// Values are not owned.
class PtrQueue {
public:
    // Decides whether a node's value is the one asked for.
    class Predicate {
    public:
        virtual ~Predicate() = default;
        virtual bool matches(void* callerValue, void* nodeValue) const = 0;
    };

    PtrQueue() = default;
    ~PtrQueue() { clear(); }
    PtrQueue(const PtrQueue&) = delete;
    PtrQueue& operator=(const PtrQueue&) = delete;

    void init() { clear(); }
    bool isEmpty() const { return m_head == nullptr; }

    void pushFront(void* value);
    void pushBack(void* value);
    // Null when empty.
    void* popFront();
    void* popBack();
    void* front() const;
    void* back() const;
    // Frees every node.
    void clear();

    // First value from the head the predicate accepts; null when none.
    void* find(const Predicate& predicate, void* callerValue) const;
    void* remove(const Predicate& predicate, void* callerValue);
    // Moves the first accepted node to the head; false when none.
    bool moveToFront(const Predicate& predicate, void* callerValue);

private:
    struct Node {
        void* value;
        Node* next;  // towards the tail
        Node* prev;
    };
    Node* findNode(const Predicate& predicate, void* callerValue) const;
    void unlink(Node* node);

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};
