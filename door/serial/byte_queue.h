/*
 * The serial driver's receive and transmit queues: a ring of bytes with a
 * write index, a read index and a count. The queue is empty when the count
 * is 0 and full when it equals the size, so every slot is usable. Sizes lie
 * in 1..32767, the serial driver's; the queues of a connection the BBS
 * provides may be larger (its buffers are its own). This is not the key
 * ring buffer (door/terminal/ring_queue.h).
 */
#ifndef PORTICO_SERIAL_BYTE_QUEUE_H
#define PORTICO_SERIAL_BYTE_QUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

namespace portico::serial {

constexpr uint32_t MAX_QUEUE_SIZE = 32767;

class ByteQueue {
  public:
    // Allocates `size` bytes (clamped to 1..`most`) and empties the queue; false without memory.
    bool allocate(uint32_t size, uint32_t most = MAX_QUEUE_SIZE) {
        if (size == 0) size = 1;
        if (size > most) size = most;
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
        if (!bytes) return false;
        data_ = std::move(bytes);
        size_ = size;
        clear();
        return true;
    }

    // Size, bytes held, and free slots.
    uint32_t size() const { return size_; }
    uint32_t count() const { return chars_; }
    uint32_t space() const { return size_ - chars_; }
    // Empty at count 0, full at count == size.
    bool empty() const { return chars_ == 0; }
    bool full() const { return chars_ >= size_; }
    // Empties the queue (both indices and the count back to 0).
    void clear() { in_ = out_ = chars_ = 0; }

    // Stores one byte at the write index; false (byte dropped) when full.
    bool push(uint8_t byte) {
        if (full()) return false;
        data_[in_] = byte;
        in_ = wrap(in_ + 1);
        ++chars_;
        return true;
    }

    // Stores as many of `length` bytes as fit, in whole contiguous runs; returns the count.
    size_t push_run(const uint8_t *bytes, size_t length) {
        size_t stored = 0;
        while (stored < length && !full()) {
            size_t to_end = (size_t)(size_ - in_);
            size_t run = length - stored;
            if (run > space()) run = space();
            if (run > to_end) run = to_end;
            memcpy(data_.get() + in_, bytes + stored, run);
            in_ = wrap(in_ + run);
            chars_ = (uint32_t)(chars_ + run);
            stored += run;
        }
        return stored;
    }

    // Takes the byte at the read index, or -1 when empty.
    int pop() {
        if (empty()) return -1;
        uint8_t byte = data_[out_];
        out_ = wrap(out_ + 1);
        --chars_;
        return byte;
    }

    // The run of queued bytes that lies contiguously from the read index.
    const uint8_t *peek(size_t *length) const {
        size_t to_end = (size_t)(size_ - out_);
        *length = chars_ < to_end ? chars_ : to_end;
        return data_.get() + out_;
    }

    // Both runs of queued bytes, from the read index to the end of the
    // buffer and then from its start, so that one gathering write can take
    // them across the wrap; returns the number of runs (0, 1 or 2).
    int peek_all(const uint8_t *runs[2], size_t lengths[2]) const {
        if (empty()) return 0;
        runs[0] = peek(&lengths[0]);
        if (lengths[0] == chars_) return 1;
        runs[1] = data_.get();
        lengths[1] = chars_ - lengths[0];
        return 2;
    }

    // Drops `length` bytes from the read side (after they were written out).
    void consume(size_t length) {
        if (length > chars_) length = chars_;
        out_ = wrap(out_ + length);
        chars_ = (uint32_t)(chars_ - length);
    }

  private:
    // `index` wrapped to the size; every index given is below twice the
    // size (an index in the buffer plus at most the size), so one
    // subtraction does it, with no division for every byte queued.
    uint32_t wrap(size_t index) const { return (uint32_t)(index >= size_ ? index - size_ : index); }

    std::unique_ptr<uint8_t[]> data_;
    uint32_t size_ = 0;
    uint32_t in_ = 0;
    uint32_t out_ = 0;
    uint32_t chars_ = 0;
};

}  // namespace portico::serial

#endif
