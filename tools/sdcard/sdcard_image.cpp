#include "sdcard_image.h"

#include "fatfs/ff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

struct SdcardImage {
    int fd;
    bool writable;
    uint32_t sectors;
    int pdrv;
};

namespace {

bool all_zero(const BYTE* p, size_t n) {
    for(size_t i = 0; i < n; i++) {
        if(p[i]) {
            return false;
        }
    }
    return true;
}

bool read_all(int fd, BYTE* buf, size_t n, off_t ofs) {
    while(n) {
        ssize_t r = pread(fd, buf, n, ofs);
        if(r < 0 && errno == EINTR) {
            continue;
        }
        if(r <= 0) {
            return false;
        }
        buf += r;
        n -= (size_t)r;
        ofs += r;
    }
    return true;
}

bool write_all(int fd, const BYTE* buf, size_t n, off_t ofs) {
    while(n) {
        ssize_t r = pwrite(fd, buf, n, ofs);
        if(r < 0 && errno == EINTR) {
            continue;
        }
        if(r <= 0) {
            return false;
        }
        buf += r;
        n -= (size_t)r;
        ofs += r;
    }
    return true;
}

DSTATUS image_status(void* ctx) {
    SdcardImage* img = (SdcardImage*)ctx;
    return img->writable ? 0 : STA_PROTECT;
}

DRESULT image_read(void* ctx, BYTE* buff, LBA_t sector, UINT count) {
    SdcardImage* img = (SdcardImage*)ctx;
    if((uint64_t)sector + count > img->sectors) {
        return RES_PARERR;
    }
    return read_all(img->fd, buff, (size_t)count * 512, (off_t)sector * 512) ? RES_OK : RES_ERROR;
}

DRESULT image_write(void* ctx, const BYTE* buff, LBA_t sector, UINT count) {
    SdcardImage* img = (SdcardImage*)ctx;
    if(!img->writable) {
        return RES_WRPRT;
    }
    if((uint64_t)sector + count > img->sectors) {
        return RES_PARERR;
    }
    BYTE old[512];
    for(UINT i = 0; i < count; i++) {
        const BYTE* p = buff + (size_t)i * 512;
        off_t ofs = (off_t)(sector + i) * 512;
        // keep holes: a zero sector over zeros needs no write
        if(all_zero(p, 512) && read_all(img->fd, old, 512, ofs) && all_zero(old, 512)) {
            continue;
        }
        if(!write_all(img->fd, p, 512, ofs)) {
            return RES_ERROR;
        }
    }
    return RES_OK;
}

DRESULT image_ioctl(void* ctx, BYTE cmd, void* buff) {
    SdcardImage* img = (SdcardImage*)ctx;
    switch(cmd) {
        case CTRL_SYNC:
            return RES_OK; // written through with pwrite; made durable when the image is closed
        case GET_SECTOR_COUNT:
            *(LBA_t*)buff = img->sectors;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *(WORD*)buff = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *(DWORD*)buff = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

const FatfsDiskDriver kImageDriver = {image_status, image_status, image_read, image_write, image_ioctl};

SdcardImage* wrap(int fd, bool writable) {
    off_t end = lseek(fd, 0, SEEK_END);
    if(end < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    uint64_t sectors = (uint64_t)end / 512;
    if(sectors > 0xFFFFFFFFull) {
        close(fd);
        errno = EFBIG;
        return nullptr;
    }
    SdcardImage* img = (SdcardImage*)calloc(1, sizeof(SdcardImage));
    img->fd = fd;
    img->writable = writable;
    img->sectors = (uint32_t)sectors;
    img->pdrv = -1;
    return img;
}

} // namespace

SdcardImage* sdcard_image_alloc(const char* path, bool writable) {
    int fd = open(path, writable ? O_RDWR : O_RDONLY);
    if(fd < 0) {
        return nullptr;
    }
    return wrap(fd, writable);
}

SdcardImage* sdcard_image_create(const char* path, uint64_t size) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) {
        return nullptr;
    }
    if(ftruncate(fd, (off_t)size) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    return wrap(fd, true);
}

void sdcard_image_free(SdcardImage* image) {
    if(!image) {
        return;
    }
    if(image->pdrv >= 0) {
        fatfs_unlink_driver((BYTE)image->pdrv);
    }
    if(image->writable) {
        fdatasync(image->fd);
    }
    close(image->fd);
    free(image);
}

uint32_t sdcard_image_sectors(const SdcardImage* image) {
    return image->sectors;
}

void sdcard_image_link(SdcardImage* image, BYTE pdrv) {
    image->pdrv = pdrv;
    fatfs_link_driver(pdrv, &kImageDriver, image);
}

SdcardMakeStep sdcard_image_make(const char* path, uint64_t size, uint64_t backup, BYTE format,
                                 FRESULT* result) {
    FRESULT r = FR_OK;
    SdcardMakeStep step = SdcardMakeOk;
    SdcardImage* img = sdcard_image_create(path, size);
    if(!img) {
        return SdcardMakeCreate;
    }
    VolToPart[0] = {0, 1};
    VolToPart[1] = {0, 2};
    sdcard_image_link(img, 0);
    BYTE work[64 * 512];
    LBA_t plist[] = {(LBA_t)(backup / 512), (LBA_t)(size / 512), 0};
    r = f_fdisk(0, plist, work);
    if(r != FR_OK) {
        step = SdcardMakePartition;
    }
    MKFS_PARM opt = {format, 1, 0, 0, 0};
    const char* drives[] = {"0:", "1:"};
    const SdcardMakeStep steps[] = {SdcardMakeFormatBackup, SdcardMakeFormatMain};
    for(int i = 0; i < 2 && step == SdcardMakeOk; i++) {
        r = f_mkfs(drives[i], &opt, work, sizeof(work));
        if(r != FR_OK) {
            step = steps[i];
        }
    }
    sdcard_image_free(img);
    if(result) {
        *result = r;
    }
    return step;
}
