/*
 * Numbers as the booth's files hold them: little-endian, at any byte
 * offset (question, voter, close and vote records, the journal).
 */
#ifndef URNA_BOOTH_BYTES_H
#define URNA_BOOTH_BYTES_H

#include <stdint.h>

namespace booth {

inline uint16_t get16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

inline uint32_t get32(const uint8_t *at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = (value << 8) | at[i];
    return value;
}

inline uint64_t get64(const uint8_t *at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = (value << 8) | at[i];
    return value;
}

inline void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void put32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void put64(uint8_t *at, uint64_t value) {
    for (int i = 0; i < 8; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace booth

#endif
