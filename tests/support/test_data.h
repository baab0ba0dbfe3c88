#pragma once
// Data for the tests: the same size and seed give the same bytes on every run and every machine, so that a
// failure repeats.
//
// Two sources of noise: what the storage, card and update tests write comes from test_pattern, and the
// compression, checksum and transfer tests use random_bytes; each keeps the bytes its tests were made with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes of std::mt19937 seeded with `seed`, the low byte of each draw.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
// The same bytes as random_bytes, as a string.
std::string random_string(size_t size, uint32_t seed);

// Text-like data: words that repeat near and far, runs of one byte, and stretches of noise, so that a
// compressor finds matches at every distance and length.
std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed);

// Bytes of a 32-bit xorshift seeded with `seed`, the high byte of each step.
std::vector<uint8_t> test_pattern(size_t size, uint32_t seed);
