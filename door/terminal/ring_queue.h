/*
 * The key ring buffer: two parallel byte arrays (the key and its source) with
 * a head that the kernel writes and a tail that the key operations read. One
 * slot always stays free, so a buffer of N entries holds at most N - 1 keys;
 * a key that arrives while it is full is dropped. This is not the serial
 * driver's queue (door/serial/byte_queue.h), whose every slot is usable.
 */
#ifndef PORTICO_TERMINAL_RING_QUEUE_H
#define PORTICO_TERMINAL_RING_QUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

namespace portico::terminal {

class KeyRing {
  public:
    // Allocates `size` entries (at least 1) and empties the ring; false without memory.
    bool allocate(uint16_t size) {
        if (size == 0) size = 1;
        std::unique_ptr<uint8_t[]> keys(new (std::nothrow) uint8_t[size]);
        std::unique_ptr<uint8_t[]> sources(new (std::nothrow) uint8_t[size]);
        if (!keys || !sources) return false;
        input_buffer_ = std::move(keys);
        input_remote_ = std::move(sources);
        size_ = size;
        clear();
        return true;
    }

    // Whether allocate() has succeeded.
    bool allocated() const { return size_ != 0; }
    // Forgets every waiting key.
    void clear() { b_head_ = b_tail_ = 0; }
    // No key waiting.
    bool empty() const { return b_head_ == b_tail_; }

    // Number of keys waiting.
    int count() const {
        int count = b_head_ - b_tail_;
        return count < 0 ? count + size_ : count;
    }

    // Appends a key with its source; false (key dropped) when full.
    bool push(uint8_t key, uint8_t local) {
        if (size_ == 0) return false;
        uint16_t next = advance(b_head_);
        if (next == b_tail_) return false;
        input_buffer_[b_head_] = key;
        input_remote_[b_head_] = local;
        b_head_ = next;
        return true;
    }

    // Appends as many of `count` keys with one source as there is room
    // for; returns how many.
    size_t push_run(const uint8_t *keys, size_t count, uint8_t local) {
        size_t taken = 0;
        while (taken < count) {
            int free = size_ - 1 - this->count();
            if (free <= 0) break;
            // From the head to the end of the arrays, short of the tail.
            size_t run = (size_t)(size_ - b_head_);
            if (run > (size_t)free) run = (size_t)free;
            if (run > count - taken) run = count - taken;
            memcpy(input_buffer_.get() + b_head_, keys + taken, run);
            memset(input_remote_.get() + b_head_, local, run);
            b_head_ = (uint16_t)(b_head_ + run == size_ ? 0 : b_head_ + run);
            taken += run;
        }
        return taken;
    }

    // Appends two keys with one source, both or neither: an extended key
    // (0 and its scan code) never reaches the ring in half.
    bool push_pair(uint8_t first, uint8_t second, uint8_t local) {
        if (size_ < 3 || count() + 2 > size_ - 1) return false;
        push(first, local);
        push(second, local);
        return true;
    }

    // The oldest key without taking it; false when empty.
    bool peek(uint8_t *key, uint8_t *local) const {
        if (empty()) return false;
        *key = input_buffer_[b_tail_];
        *local = input_remote_[b_tail_];
        return true;
    }

    // Takes the oldest key; false when empty.
    bool pop(uint8_t *key, uint8_t *local) {
        if (empty()) return false;
        *key = input_buffer_[b_tail_];
        *local = input_remote_[b_tail_];
        b_tail_ = advance(b_tail_);
        return true;
    }

  private:
    // The index after `index`, wrapping to 0 at the size.
    uint16_t advance(uint16_t index) const { return (uint16_t)(index + 1 == size_ ? 0 : index + 1); }

    std::unique_ptr<uint8_t[]> input_buffer_;
    std::unique_ptr<uint8_t[]> input_remote_;
    uint16_t size_ = 0;
    uint16_t b_head_ = 0;
    uint16_t b_tail_ = 0;
};

}  // namespace portico::terminal

#endif
