#pragma once

// Last in, first out. pop and top require a non-empty stack; a violation
// throws Error naming the condition.
template <class T>
class Stack {
public:
    virtual ~Stack() = default;

    virtual void removeAll() = 0;
    virtual bool isEmpty() const = 0;
    virtual T pop() = 0;
    virtual void push(const T& element) = 0;
    virtual T& top() = 0;
};
