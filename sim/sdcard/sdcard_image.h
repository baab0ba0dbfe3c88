#pragma once
// The card's blocks in its image file, for the card model: whole 512-byte blocks, read and written in
// place; a file that is there but cannot be used, or an I/O error, stops the host.

#include <stdint.h>

#include <string>

// The image's descriptor and its capacity in whole blocks, or -1 when there is no file (an empty slot).
int sdcard_image_open(const std::string& path, uint64_t* blocks);
// A block past the end of a shorter file reads as zeros.
void sdcard_image_read(int fd, uint64_t block, uint8_t* out);
// Zeros over zeros are not written, so that the image keeps its holes.
void sdcard_image_write(int fd, uint64_t block, const uint8_t* data);
