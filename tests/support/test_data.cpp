#include "test_data.h"

#include <random>

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for(auto& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    return data;
}

std::string random_string(size_t size, uint32_t seed) {
    const std::vector<uint8_t> bytes = random_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string words[] = {"resources ", "update ", "firmware ", "\n", "archive ", "0123 "};
    std::vector<uint8_t> data;
    while(data.size() < size) {
        const uint32_t choice = random() % 5;
        if(choice < 3) {
            const std::string& word = words[random() % 6];
            data.insert(data.end(), word.begin(), word.end());
        } else if(choice == 3) {
            data.insert(data.end(), random() % 300, static_cast<uint8_t>(random()));
        } else {
            const std::vector<uint8_t> noise = random_bytes(random() % 64, static_cast<uint32_t>(random()));
            data.insert(data.end(), noise.begin(), noise.end());
        }
    }
    data.resize(size);
    return data;
}

std::vector<uint8_t> test_pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for(size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (uint8_t)(x >> 24);
    }
    return out;
}
