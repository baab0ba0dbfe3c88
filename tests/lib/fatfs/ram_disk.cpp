#include "ram_disk.h"

#include <cstring>

const FatfsDiskDriver RamDisk::kDriver = {RamDisk::initialize, RamDisk::status, RamDisk::read, RamDisk::write,
                                          RamDisk::ioctl};

RamDisk::RamDisk(uint32_t sectors, uint32_t block_size_)
    : data((size_t)sectors * 512), block_size(block_size_) {}

RamDisk::~RamDisk() {
    if(pdrv_ != 0xFF) {
        fatfs_unlink_driver(pdrv_);
    }
}

void RamDisk::link(BYTE pdrv) {
    pdrv_ = pdrv;
    fatfs_link_driver(pdrv, &kDriver, this);
}

DSTATUS RamDisk::initialize(void* ctx) {
    return status(ctx);
}

DSTATUS RamDisk::status(void* ctx) {
    RamDisk* d = (RamDisk*)ctx;
    if(d->removed) {
        return STA_NOINIT | STA_NODISK;
    }
    return d->write_protected ? STA_PROTECT : 0;
}

DRESULT RamDisk::read(void* ctx, BYTE* buff, LBA_t sector, UINT count) {
    RamDisk* d = (RamDisk*)ctx;
    if(d->removed) {
        return RES_NOTRDY;
    }
    if(((uint64_t)sector + count) * 512 > d->data.size()) {
        return RES_PARERR;
    }
    for(UINT i = 0; i < count; i++) {
        if(d->fail_reads_after == 0) {
            return RES_ERROR;
        }
        if(d->fail_reads_after > 0) {
            d->fail_reads_after--;
        }
        memcpy(buff + i * 512, d->sector(sector + i), 512);
        d->reads++;
    }
    return RES_OK;
}

DRESULT RamDisk::write(void* ctx, const BYTE* buff, LBA_t sector, UINT count) {
    RamDisk* d = (RamDisk*)ctx;
    if(d->removed) {
        return RES_NOTRDY;
    }
    if(d->write_protected) {
        return RES_WRPRT;
    }
    if(((uint64_t)sector + count) * 512 > d->data.size()) {
        return RES_PARERR;
    }
    d->write_commands++;
    for(UINT i = 0; i < count; i++) {
        if(d->fail_writes_after == 0) {
            return RES_ERROR;
        }
        if(d->fail_writes_after > 0) {
            d->fail_writes_after--;
        }
        if(buff) {
            memcpy(d->sector(sector + i), buff + i * 512, 512);
        } else {
            memset(d->sector(sector + i), 0, 512);
        }
        d->writes++;
    }
    return RES_OK;
}

DRESULT RamDisk::ioctl(void* ctx, BYTE cmd, void* buff) {
    RamDisk* d = (RamDisk*)ctx;
    if(d->removed) {
        return RES_NOTRDY;
    }
    switch(cmd) {
        case CTRL_SYNC:
            d->syncs++;
            return RES_OK;
        case GET_SECTOR_COUNT:
            *(LBA_t*)buff = (LBA_t)(d->data.size() / 512);
            return RES_OK;
        case GET_SECTOR_SIZE:
            *(WORD*)buff = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *(DWORD*)buff = d->block_size;
            return RES_OK;
        case CTRL_ZERO: {
            if(!d->zero_command) {
                return RES_PARERR;
            }
            const LBA_t* range = (const LBA_t*)buff;
            d->zero_commands++;
            return write(ctx, nullptr, range[0], (UINT)range[1]); // a null buffer writes zeros
        }
        default:
            return RES_PARERR;
    }
}
