#pragma once
// In-memory block device for the file-system tests, with fault injection.

#include "fatfs/diskio.h"

#include <cstdint>
#include <vector>

class RamDisk {
  public:
    explicit RamDisk(uint32_t sectors, uint32_t block_size = 1);
    ~RamDisk();

    // Links this disk as physical drive pdrv (VolToPart decides which logical drives see it).
    void link(BYTE pdrv = 0);

    std::vector<uint8_t> data;
    uint32_t block_size;
    bool write_protected = false;
    bool removed = false;           // reports no medium / not initialised
    int64_t fail_reads_after = -1;  // sector reads that still succeed, -1: never fail
    int64_t fail_writes_after = -1; // sector writes that still succeed
    bool zero_command = false;      // answers CTRL_ZERO (else RES_PARERR, as a driver without it)
    uint64_t reads = 0, writes = 0, syncs = 0;
    uint64_t write_commands = 0; // write calls and CTRL_ZERO commands, whatever their length
    uint64_t zero_commands = 0;  // CTRL_ZERO commands answered

    uint8_t* sector(uint32_t n) {
        return data.data() + (size_t)n * 512;
    }

  private:
    static DSTATUS initialize(void* ctx);
    static DSTATUS status(void* ctx);
    static DRESULT read(void* ctx, BYTE* buff, LBA_t sector, UINT count);
    static DRESULT write(void* ctx, const BYTE* buff, LBA_t sector, UINT count);
    static DRESULT ioctl(void* ctx, BYTE cmd, void* buff);
    static const FatfsDiskDriver kDriver;
    BYTE pdrv_ = 0xFF;
};
