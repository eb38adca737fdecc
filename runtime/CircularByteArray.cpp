#include "CircularByteArray.h"

#include "Throwable.h"

CircularByteArray::CircularByteArray(uint32_t capacity) : capacity(capacity), buffer(nullptr) {
    if (capacity < 2) throw IllegalArgumentException("CircularByteArray capacity < 2");
    buffer = new uint8_t[capacity];
}

CircularByteArray::~CircularByteArray() { delete[] buffer; }

void CircularByteArray::terminate() {
    delete[] buffer;
    buffer = nullptr;
    readPos = 0;
    writePos = 0;
}
