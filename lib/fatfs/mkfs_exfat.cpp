// exFAT volume creation: boot region with checksum, FAT, allocation bitmap, up-case table, root.

#include "mkfs_internal.h"

namespace {

// Builds an exFAT volume inside the sector range chosen by f_mkfs. All sizes and positions are
// computed first, so a volume that does not fit is refused before any write. The system clusters
// follow one another from cluster 2: bitmap, up-case table, then a one-cluster root directory. The
// up-case generator runs twice through the same sink, once to measure the table and once to write
// it and obtain its checksum. The boot regions come last, so an interrupted format leaves them
// cleared.
DWORD boot_sum(DWORD sum, const BYTE* b, bool first) {
    for(UINT i = 0; i < SS; i++) {
        // These bytes hold the volume flags and the percentage in use, which change during normal
        // use, so the checksum leaves them out.
        if(first && (i == 106 || i == 107 || i == 112)) {
            continue;
        }
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b[i];
    }
    return sum;
}

struct UpcaseSink {
    const MkfsTarget* t;
    LBA_t sect; // next sector to write (0: only measure)
    UINT fill;  // bytes in the work sector
    DWORD sum;  // table checksum
    FRESULT res;
};

// Takes the table one word at a time, low byte first, and writes a sector whenever the work buffer
// fills. After a write error it keeps counting but writes no more, and the caller finds the error
// in res.
void upcase_emit(void* ctx, WORD w) {
    UpcaseSink* s = (UpcaseSink*)ctx;
    BYTE bytes[2] = {(BYTE)w, (BYTE)(w >> 8)};
    for(BYTE v : bytes) {
        s->sum = ((s->sum & 1) ? 0x80000000u : 0) + (s->sum >> 1) + v;
        if(s->sect) {
            s->t->work[s->fill++] = v;
            if(s->fill == SS) {
                if(s->res == FR_OK) {
                    s->res = mkfs_write(*s->t, s->t->work, s->sect, 1);
                }
                s->sect++;
                s->fill = 0;
            }
        }
    }
}

} // namespace

FRESULT mkfs_exfat(const MkfsTarget& t) {
    if(t.sz_vol < 0x800) {
        return FR_MKFS_ABORTED; // at least 1 MiB
    }
    DWORD au = t.au;
    if(!au) {
        au = t.sz_vol <= 0x80000 ? 8 : t.sz_vol <= 0x4000000 ? 64 : 256;
    }
    DWORD al = t.align ? t.align : 1;
    // Both values are powers of two, so the larger is a multiple of the smaller and the heap
    // satisfies both alignments.
    DWORD heap_al = al > au ? al : au;
    // The FAT starts after two boot regions of 12 sectors each, rounded up to an aligned drive
    // sector and then made relative to the volume.
    LBA_t fat_off = (LBA_t)(((QWORD)t.b_vol + 24 + al - 1) / al * al - t.b_vol);
    // Counting clusters before the FAT is subtracted gives a slightly high estimate, so the FAT is
    // large enough. For 1048576 sectors at b_vol 2048 with no extra alignment, clusters are 64
    // sectors, est is 16383, the FAT takes 129 sectors, the heap starts at 192 and 16381 clusters
    // remain.
    QWORD est = (t.sz_vol - fat_off) / au;
    DWORD fat_len = (DWORD)(((est + 2) * 4 + SS - 1) / SS);
    QWORD heap_abs = ((QWORD)t.b_vol + fat_off + fat_len + heap_al - 1) / heap_al * heap_al;
    LBA_t heap_off = (LBA_t)(heap_abs - t.b_vol);
    if(heap_off >= t.sz_vol) {
        return FR_MKFS_ABORTED;
    }
    QWORD n_clst64 = (t.sz_vol - heap_off) / au;
    if(n_clst64 < 16 || n_clst64 > 0xFFFFFFF5u) {
        return FR_MKFS_ABORTED;
    }
    DWORD n_clst = (DWORD)n_clst64;
    QWORD csz = (QWORD)au * SS;
    QWORD bm_bytes = (n_clst + 7) / 8;
    DWORD bm_clst = (DWORD)((bm_bytes + csz - 1) / csz);
    UpcaseSink measure = {&t, 0, 0, 0, FR_OK};
    DWORD up_words = fat_upcase_table(upcase_emit, &measure);
    QWORD up_bytes = (QWORD)up_words * 2;
    DWORD up_clst = (DWORD)((up_bytes + csz - 1) / csz);
    DWORD used = bm_clst + up_clst + 1;
    // At least one cluster must be left free after the system clusters.
    if(used >= n_clst) {
        return FR_MKFS_ABORTED;
    }
    DWORD bm_first = 2, up_first = 2 + bm_clst, root = 2 + bm_clst + up_clst;
    LBA_t heap = t.b_vol + heap_off;

    // boot region, FAT area and the system clusters start cleared
    FRESULT res = mkfs_zero(t, t.b_vol, heap_off);
    if(res == FR_OK) {
        res = mkfs_zero(t, heap, used * au);
    }
    if(res != FR_OK) {
        return res;
    }

    // FAT: media and end entries, then the chains of bitmap, up-case table and root directory
    BYTE* b = t.work;
    DWORD entries = 2 + used;
    for(DWORD first = 0; first < entries && res == FR_OK; first += SS / 4) {
        memset(b, 0, SS);
        for(DWORD i = 0; i < SS / 4 && first + i < entries; i++) {
            DWORD c = first + i;
            DWORD v;
            if(c == 0) {
                v = 0xFFFFFFF8;
            } else if(c == 1) {
                v = 0xFFFFFFFF;
            } else if(c == up_first - 1 || c == root - 1 || c == root) {
                v = 0xFFFFFFFF;
            } else {
                v = c + 1;
            }
            st32(b + i * 4, v);
        }
        res = mkfs_write(t, b, t.b_vol + fat_off + first / (SS / 4), 1);
    }

    // bitmap: the system clusters are in use
    for(DWORD bit = 0; bit < used && res == FR_OK; bit += SS * 8) {
        memset(b, 0, SS);
        for(DWORD i = bit; i < used && i < bit + SS * 8; i++) {
            // Bit 0 stands for cluster 2. With three system clusters, the first byte becomes 0x07.
            b[(i - bit) / 8] |= (BYTE)(1u << (i % 8));
        }
        res = mkfs_write(t, b, heap + (LBA_t)(bm_first - 2) * au + bit / (SS * 8), 1);
    }

    // up-case table
    UpcaseSink sink = {&t, heap + (LBA_t)(up_first - 2) * au, 0, 0, FR_OK};
    if(res == FR_OK) {
        fat_upcase_table(upcase_emit, &sink);
        // Write out the last partial sector, padded with zeros. The sink fills the same buffer as
        // b, so nothing else may use it until this is done.
        if(sink.fill && sink.res == FR_OK) {
            memset(b + sink.fill, 0, SS - sink.fill);
            sink.res = mkfs_write(t, b, sink.sect, 1);
        }
        res = sink.res;
    }
    DWORD up_sum = sink.sum;

    // root directory: label (empty), bitmap, up-case table
    if(res == FR_OK) {
        memset(b, 0, SS);
        b[0] = ET_VLABEL;
        b[32] = ET_BITMAP;
        st32(b + 32 + 20, bm_first);
        st64(b + 32 + 24, bm_bytes);
        b[64] = ET_UPCASE;
        st32(b + 64 + 4, up_sum);
        st32(b + 64 + 20, up_first);
        st64(b + 64 + 24, up_bytes);
        res = mkfs_write(t, b, heap + (LBA_t)(root - 2) * au, 1);
    }

    // boot region, main and backup
    DWORD sum = 0;
    // The sectors must be built in order, since the sum accumulates over sectors 0 to 10 and
    // sector 11 is filled with copies of it. Each sector is also written 12 sectors further on as
    // the backup.
    for(UINT s = 0; s < 12 && res == FR_OK; s++) {
        memset(b, 0, SS);
        if(s == 0) {
            b[0] = 0xEB;
            b[1] = 0x76;
            b[2] = 0x90;
            memcpy(b + 3, "EXFAT   ", 8);
            st64(b + 64, t.b_vol);
            st64(b + 72, t.sz_vol);
            st32(b + 80, fat_off);
            st32(b + 84, fat_len);
            st32(b + 88, heap_off);
            st32(b + 92, n_clst);
            st32(b + 96, root);
            st32(b + 100, t.vsn);
            st16(b + 104, 0x0100);
            b[108] = 9;
            BYTE shift = 0;
            // Stores the cluster size as a power of two: 64 sectors gives a shift of 6. This
            // relies on f_mkfs accepting only powers of two.
            while((1u << shift) < au) {
                shift++;
            }
            b[109] = shift;
            b[110] = 1;
            b[111] = 0x80;
            b[112] = (BYTE)((QWORD)used * 100 / n_clst);
            // The filler starts at 120, where the jump lands (0x76 + 2), and consists of halt
            // instructions up to the signature.
            memset(b + 120, 0xF4, 390);
            st16(b + 510, 0xAA55);
        } else if(s <= 8) {
            st32(b + 508, 0xAA550000);
        }
        if(s == 11) {
            for(UINT i = 0; i < SS / 4; i++) {
                st32(b + i * 4, sum);
            }
        } else {
            sum = boot_sum(sum, b, s == 0);
        }
        res = mkfs_write(t, b, t.b_vol + s, 1);
        if(res == FR_OK) {
            res = mkfs_write(t, b, t.b_vol + 12 + s, 1);
        }
    }
    return res;
}
