// Volumes: formatting each type, partitioning one drive into the two logical drives, labels,
// free-space accounting, a full volume, and failures of the block device.

#include "fatfs_fixture.h"

namespace {

// Assembles the value byte by byte, so it works at unaligned offsets such as 454 and on a host of
// either byte order. Bytes 00 80 00 00 give 0x8000. The cast matters for p[3]: a byte promotes to
// int, and 0x80 or more shifted by 24 would not fit there.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

using SpaceTest = VolumeTest;

TEST_P(SpaceTest, FreeCountFollowsAllocationAndSurvivesARemount) {
    const uint32_t c = cluster_bytes();
    // Cluster numbers start at 2, so n_fatent is two more than the clusters that exist.
    const DWORD total = fs.n_fatent - 2;
    DWORD start = free_clusters();
    EXPECT_LE(start, total);
    EXPECT_GT(start, total - 16);                          // a fresh volume uses a few clusters at most
    write_file("0:/one.bin", test_pattern(1, 1));          // 1 cluster
    write_file("0:/four.bin", test_pattern(3 * c + 1, 2)); // 4 clusters
    write_file("0:/empty.bin", {});                        // none
    // 1 + 4 + 0 clusters are gone. The 3 * c + 1 bytes spill one byte into a fourth cluster, and
    // an empty file owns no chain.
    EXPECT_EQ(start - 5, free_clusters());
    ASSERT_EQ(FR_OK, f_unlink("0:/four.bin"));
    EXPECT_EQ(start - 1, free_clusters());
    remount(); // counted again from the FAT or the bitmap
    EXPECT_EQ(start - 1, free_clusters());
    ASSERT_EQ(FR_OK, f_unlink("0:/one.bin"));
    ASSERT_EQ(FR_OK, f_unlink("0:/empty.bin"));
    EXPECT_EQ(start, free_clusters());
    // Called directly here because the test also wants the volume pointer that f_getfree hands
    // back.
    FATFS* p = nullptr;
    DWORD n;
    ASSERT_EQ(FR_OK, f_getfree("0:/", &n, &p));
    EXPECT_EQ(&fs, p);
}

TEST_P(SpaceTest, FullVolumeWritesShortThenRefusesNewSpace) {
    // Taken before the file is created, since the bytes that fit are later compared with exactly
    // this many clusters.
    DWORD nfree = free_clusters();
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/fill.bin", FA_WRITE | FA_CREATE_ALWAYS));
    std::vector<uint8_t> chunk(64 * 1024, 0xA5);
    uint64_t total = 0;
    // Ends on the first short write. If the free space is a whole multiple of 64 KiB, the last
    // round writes 0 bytes, which is short as well.
    for(;;) {
        UINT bw = 0;
        ASSERT_EQ(FR_OK, f_write(&f, chunk.data(), (UINT)chunk.size(), &bw)); // a full volume is not an error
        total += bw;
        if(bw < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ((uint64_t)nfree * cluster_bytes(), total);
    EXPECT_EQ(0u, free_clusters());
    // Creating the file still works on a full volume: its entry fits into the root directory's
    // existing space, and no cluster is needed until data arrives.
    ASSERT_EQ(FR_OK, f_open(&f, "0:/more.bin", FA_WRITE | FA_CREATE_ALWAYS));
    // Starts at 1 so that the 0 checked below must have come from f_write.
    UINT bw = 1;
    EXPECT_EQ(FR_OK, f_write(&f, chunk.data(), 100, &bw));
    EXPECT_EQ(0u, bw);
    ASSERT_EQ(FR_OK, f_close(&f));
    // Unlike an empty file, a folder needs a cluster for its own entries at once, so it is refused
    // here and accepted once fill.bin is gone.
    EXPECT_EQ(FR_DENIED, f_mkdir("0:/nospace"));
    ASSERT_EQ(FR_OK, f_unlink("0:/fill.bin"));
    EXPECT_EQ(nfree, free_clusters());
    EXPECT_EQ(FR_OK, f_mkdir("0:/nospace"));
}

TEST_P(SpaceTest, LabelsAndSerialNumber) {
    // Room for 11 characters of up to 3 UTF-8 bytes each, plus the terminator: 11 * 3 + 1 = 34.
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(FR_OK, f_getlabel("0:", label, &vsn));
    EXPECT_STREQ("", label);
    EXPECT_NE(0u, vsn);
    ASSERT_EQ(FR_OK, f_setlabel("0:Pellin SD"));
    ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
    // FAT stores a label in upper case, exFAT keeps the case it was given.
    EXPECT_STREQ(fs.fs_type == FS_EXFAT ? "Pellin SD" : "PELLIN SD", label);
    write_file("0:/f.txt", {'f'});
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, names("0:/")); // the label is no directory entry
    remount();
    ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
    EXPECT_STREQ(fs.fs_type == FS_EXFAT ? "Pellin SD" : "PELLIN SD", label);
    // A drive prefix with nothing after it removes the label.
    ASSERT_EQ(FR_OK, f_setlabel("0:"));
    ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
    EXPECT_STREQ("", label);
    // 12 characters, one more than either kind of label can hold. The next two fail on their
    // characters instead: a wildcard and a control code.
    EXPECT_EQ(FR_INVALID_NAME, f_setlabel("0:TWELVE CHARS"));
    EXPECT_EQ(FR_INVALID_NAME, f_setlabel("0:a*b"));
    EXPECT_EQ(FR_INVALID_NAME, f_setlabel("0:a\x01"));
    if(fs.fs_type != FS_EXFAT) {
        EXPECT_EQ(FR_INVALID_NAME, f_setlabel("0:na\xc3\xafve")); // FAT labels are plain ASCII
    } else {
        ASSERT_EQ(FR_OK, f_setlabel("0:na\xc3\xafve"));
        ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
        EXPECT_STREQ("na\xc3\xafve", label);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SpaceTest, ::testing::ValuesIn(kFsKinds), kind_name);

// Formatting and partitioning on a bare disk.
class FormatTest : public ::testing::Test {
  protected:
    // VolToPart is global and some tests point drive 0 at the whole disk. Without the reset, a
    // later partition test would format and mount the wrong area. Unlinking frees physical drive 0
    // for the next test's disk.
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
        fatfs_unlink_driver(0);
    }
    // Scratch space for f_mkfs and f_fdisk, four 512-byte sectors. f_fdisk is not told the length,
    // so shrinking this would not be noticed there.
    BYTE work[2048];
};

TEST_F(FormatTest, ChoosesTheTypeBySizeAndRequest) {
    // Sizes are in 512-byte sectors: 4096 is 2 MiB, 65536 is 32 MiB, 0x110000 is 544 MiB. With one
    // sector per cluster, 65536 sectors less the FAT and the reserved area stay below the FAT32
    // minimum, while 81920 sectors pass it.
    struct Case {
        uint32_t sectors;
        BYTE fmt;
        // Cluster size in bytes. 0 lets f_mkfs choose, and 1000 is refused because it is not a
        // power of two.
        DWORD au;
        FRESULT result;
        // Looked at only when the expected result is FR_OK.
        BYTE type;
    } cases[] = {
        {4096, FM_ANY & ~FM_EXFAT, 0, FR_OK, FS_FAT12},
        {65536, FM_FAT, 0, FR_OK, FS_FAT16},
        {81920, FM_FAT32, 0, FR_OK, FS_FAT32},
        {65536, FM_FAT32, 0, FR_MKFS_ABORTED, 0}, // 32 MiB has too few clusters for FAT32
        {65536, FM_EXFAT, 0, FR_OK, FS_EXFAT},
        {65536, FM_ANY, 0, FR_OK, FS_FAT16}, // small volumes stay FAT12/16 when that is allowed
        {0x110000, FM_FAT | FM_FAT32, 0, FR_OK, FS_FAT32},
        {65536, FM_EXFAT, 32768, FR_OK, FS_EXFAT},
        {65536, FM_FAT, 4096, FR_OK, FS_FAT16},
        {1024, FM_EXFAT, 0, FR_MKFS_ABORTED, 0}, // exFAT needs 1 MiB
        {65536, FM_FAT, 1000, FR_INVALID_PARAMETER, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, fmt " << (int)c.fmt << ", au " << c.au);
        RamDisk disk(c.sectors);
        disk.link(0);
        VolToPart[0] = {0, 0};
        // FM_SFD puts the volume straight on the disk without a partition table, matching
        // partition 0 in VolToPart. The cast is needed because the OR yields an int, which a
        // braced list will not narrow to BYTE by itself.
        MKFS_PARM opt = {(BYTE)(c.fmt | FM_SFD), 1, 1, 0, c.au};
        ASSERT_EQ(c.result, f_mkfs("0:", &opt, work, sizeof(work)));
        if(c.result != FR_OK) {
            continue;
        }
        FATFS fs;
        ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
        EXPECT_EQ(c.type, fs.fs_type);
        if(c.au) {
            // csize counts sectors, so 32768 bytes must show up as 64.
            EXPECT_EQ(c.au, fs.csize * 512);
        }
        FIL f;
        ASSERT_EQ(FR_OK, f_open(&f, "0:/probe", FA_WRITE | FA_CREATE_NEW));
        ASSERT_EQ(FR_OK, f_close(&f));
        // Both fs and disk end with this round of the loop, so the volume must be unregistered
        // first.
        f_mount(nullptr, "0:", 0);
    }
}

TEST_F(FormatTest, TwoFatCopiesStayIdentical) {
    RamDisk disk(65536);
    disk.link(0);
    VolToPart[0] = {0, 0};
    MKFS_PARM opt = {FM_FAT | FM_SFD, 2, 1, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    FATFS fs;
    ASSERT_EQ(FR_OK, f_mount(&fs, "0:", 1));
    // Has to hold before the comparison below, which takes the second copy to start fsize sectors
    // after the first.
    ASSERT_EQ(2, fs.n_fats);
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/data.bin", FA_WRITE | FA_CREATE_NEW));
    auto data = test_pattern(50000, 3);
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, data.data(), (UINT)data.size(), &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_mkdir("0:/dir"));
    EXPECT_EQ(0, memcmp(disk.sector(fs.fatbase), disk.sector(fs.fatbase + fs.fsize), fs.fsize * 512));
    // Two blank tables would also compare equal. A FAT16 entry has 2 bytes, so byte 8 begins the
    // entry of cluster 4, which is zero while that cluster is free.
    EXPECT_NE(0, disk.sector(fs.fatbase)[8]); // the first file's chain is there
}

TEST_F(FormatTest, PartitionsServeTheTwoLogicalDrives) {
    RamDisk disk(0x20000); // 64 MiB
    char path[4];
    disk.link(0);
    // Values up to 100 would be read as percentages, larger ones are sector counts, and 0 ends the
    // list.
    LBA_t plist[] = {0x8000, 0x20000, 0}; // 16 MiB, then the rest (clipped at the end)
    ASSERT_EQ(FR_OK, f_fdisk(0, plist, work));
    // Points into the disk's own memory, so the type bytes read through it further down are those
    // f_mkfs has written by then.
    const uint8_t* mbr = disk.sector(0);
    EXPECT_EQ(0x55, mbr[510]);
    EXPECT_EQ(0xAA, mbr[511]);
    // Partition entries are 16 bytes each from offset 446. Within an entry, byte 4 is the type,
    // bytes 8 to 11 the first sector and bytes 12 to 15 the sector count.
    uint32_t s1 = le32(mbr + 446 + 8), n1 = le32(mbr + 446 + 12);
    uint32_t s2 = le32(mbr + 462 + 8), n2 = le32(mbr + 462 + 12);
    EXPECT_EQ(0x8000u, n1);
    // Allows a gap between the partitions, whereas the end of the second is pinned to the last
    // sector of the disk.
    EXPECT_GE(s2, s1 + n1);
    EXPECT_EQ(0x20000u, s2 + n2);
    EXPECT_EQ(0, mbr[478 + 4]); // no third partition

    MKFS_PARM exfat = {FM_EXFAT, 1, 0, 0, 0}, fat32 = {FM_FAT32, 1, 0, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &exfat, work, sizeof(work)));
    // Partition 2 has nearly 0x18000 = 98304 sectors, comfortably more than the 81920 that suffice
    // for FAT32 in the table above.
    ASSERT_EQ(FR_OK, f_mkfs("1:", &fat32, work, sizeof(work)));
    EXPECT_EQ(0x07, mbr[446 + 4]); // partition types follow the file systems
    EXPECT_EQ(0x0C, mbr[462 + 4]);

    FATFS fs0, fs1;
    ASSERT_EQ(FR_OK, f_mount(&fs0, "0:", 1));
    ASSERT_EQ(FR_OK, f_mount(&fs1, "1:", 1));
    EXPECT_EQ(FS_EXFAT, fs0.fs_type);
    EXPECT_EQ(FS_FAT32, fs1.fs_type);
    // The volume must begin exactly where the partition entry says, so formatting has moved
    // neither partition.
    EXPECT_EQ(s1, fs0.volbase);
    EXPECT_EQ(s2, fs1.volbase);
    FIL f;
    UINT bw;
    // The same name goes on both drives with 3 and 4 bytes, so a mix-up of the partitions would
    // show in the sizes.
    ASSERT_EQ(FR_OK, f_open(&f, "0:/x.bin", FA_WRITE | FA_CREATE_NEW));
    ASSERT_EQ(FR_OK, f_write(&f, "bkp", 3, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_open(&f, "1:/x.bin", FA_WRITE | FA_CREATE_NEW));
    ASSERT_EQ(FR_OK, f_write(&f, "ext!", 4, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("0:/x.bin", &fi));
    EXPECT_EQ(3u, fi.fsize);
    ASSERT_EQ(FR_OK, f_stat("1:/x.bin", &fi));
    EXPECT_EQ(4u, fi.fsize);

    // the prefix of a logical drive comes with linking it; a second driver cannot take its drive
    RamDisk other(1024);
    static const FatfsDiskDriver dummy = {};
    EXPECT_EQ(1, fatfs_link_logical_drive(1, &dummy, &other, path));
    // FF_VOLUMES is one past the highest logical drive number.
    EXPECT_EQ(1, fatfs_link_logical_drive(FF_VOLUMES, &dummy, &other, path));
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    fatfs_unlink_driver(0);
    ASSERT_EQ(0, fatfs_link_logical_drive(1, &dummy, &other, path));
    EXPECT_STREQ("1:/", path);
    ASSERT_EQ(0, fatfs_link_logical_drive(0, &dummy, &other, path)); // same driver, same physical drive
    EXPECT_STREQ("0:/", path);
}

TEST_F(FormatTest, FormattingOneVolumeLeavesTheOtherMounted) {
    RamDisk disk(0x10000);
    disk.link(0);
    LBA_t plist[] = {50, 50, 0};
    ASSERT_EQ(FR_OK, f_fdisk(0, plist, work));
    MKFS_PARM opt = {FM_ANY, 1, 0, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    ASSERT_EQ(FR_OK, f_mkfs("1:", &opt, work, sizeof(work)));
    FATFS fs0, fs1;
    ASSERT_EQ(FR_OK, f_mount(&fs0, "0:", 1));
    ASSERT_EQ(FR_OK, f_mount(&fs1, "1:", 1));
    FIL f0, f1;
    UINT n;
    // Stays open, with its 4 bytes written but not closed, while the other volume is formatted.
    // Read access is for the check afterwards.
    ASSERT_EQ(FR_OK, f_open(&f0, "0:/keep.txt", FA_READ | FA_WRITE | FA_CREATE_NEW));
    ASSERT_EQ(FR_OK, f_write(&f0, "kept", 4, &n));
    ASSERT_EQ(FR_OK, f_open(&f1, "1:/lost.txt", FA_WRITE | FA_CREATE_NEW));
    MKFS_PARM exfat = {FM_EXFAT, 1, 0, 0, 0};
    ASSERT_EQ(FR_OK, f_mkfs("1:", &exfat, work, sizeof(work)));
    EXPECT_EQ(FR_INVALID_OBJECT, f_write(&f1, "x", 1, &n)); // its volume was rebuilt
    ASSERT_EQ(FR_OK, f_lseek(&f0, 0));
    // The file has 4 bytes, so the zeroed rest of the buffer terminates the string.
    char buf[8] = {};
    ASSERT_EQ(FR_OK, f_read(&f0, buf, sizeof(buf), &n)); // the other volume carries on
    EXPECT_STREQ("kept", buf);
    ASSERT_EQ(FR_OK, f_close(&f0));
    FILINFO fi;
    // fs1 is still registered after the format, and this path lookup is what mounts it again. The
    // fs_type check has to come after it.
    EXPECT_EQ(FR_NO_FILE, f_stat("1:/lost.txt", &fi)); // mounted again, now as exFAT
    EXPECT_EQ(FS_EXFAT, fs1.fs_type);
    EXPECT_EQ(0x07, disk.sector(0)[462 + 4]);
}

TEST_F(FormatTest, PercentagesOfTheDriveAndClippedSizes) {
    RamDisk disk(0x10000);
    disk.link(0);
    LBA_t plist[] = {50, 50, 0};
    ASSERT_EQ(FR_OK, f_fdisk(0, plist, work));
    const uint8_t* mbr = disk.sector(0);
    uint32_t s1 = le32(mbr + 446 + 8), n1 = le32(mbr + 446 + 12);
    uint32_t s2 = le32(mbr + 462 + 8), n2 = le32(mbr + 462 + 12);
    EXPECT_EQ(0x8000u, n1);
    EXPECT_EQ(s1 + n1, s2);
    // With s2 = s1 + 0x8000, the second partition is left with 0x8000 - s1 sectors.
    EXPECT_EQ(0x10000u, s2 + n2); // the second half loses what the first partition's offset took
}

TEST_F(FormatTest, MissingPartitionAndMissingFileSystem) {
    RamDisk disk(0x10000);
    disk.link(0);
    LBA_t plist[] = {100, 0};
    ASSERT_EQ(FR_OK, f_fdisk(0, plist, work));
    FATFS fs0, fs1;
    // The volume object stays registered even though mounting it fails.
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(&fs0, "0:", 1)); // partitioned, not formatted
    MKFS_PARM opt = {FM_ANY, 1, 0, 0, 0};
    EXPECT_EQ(FR_MKFS_ABORTED, f_mkfs("1:", &opt, work, sizeof(work))); // there is no partition 2
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(&fs1, "1:", 1));
    EXPECT_EQ(FR_OK, f_mkfs("0:", &opt, work, sizeof(work)));
    EXPECT_EQ(FR_OK, f_mount(&fs0, "0:", 1));
    EXPECT_EQ(FR_INVALID_DRIVE, f_mount(&fs0, "2:", 1));
    FIL f;
    // The failed mount above left fs1 registered. Without this, f_open would try to mount it and
    // report a missing file system instead.
    f_mount(nullptr, "1:", 0);
    EXPECT_EQ(FR_NOT_ENABLED, f_open(&f, "1:/x", FA_READ)); // no volume registered
}

// Failures of the block device.
class DiskFaultTest : public VolumeTest {
  protected:
    // Unmounts first so that nothing already known about the volume is reused. Option 1 mounts at
    // once, so the device's failure appears in this result and not at a later access.
    void remount_expect(FRESULT r) {
        f_mount(nullptr, "0:", 0);
        EXPECT_EQ(r, f_mount(&fs, "0:", 1));
    }
};

TEST_P(DiskFaultTest, ReadErrorsAreDiskErrors) {
    ASSERT_EQ(FR_OK, f_mkdir("0:/sub"));
    write_file("0:/sub/a.bin", test_pattern(5000, 1));
    // Drops the sector the volume has buffered, so the open below has to read from the device.
    remount();
    // 0 fails from the next read on, -1 turns the failures off.
    disk->fail_reads_after = 0;
    FIL f;
    EXPECT_EQ(FR_DISK_ERR, f_open(&f, "0:/sub/a.bin", FA_READ));
    FILINFO fi;
    EXPECT_EQ(FR_DISK_ERR, f_stat("0:/sub/a.bin", &fi));
    disk->fail_reads_after = -1;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/sub/a.bin", FA_READ));
    disk->fail_reads_after = 0;
    std::vector<uint8_t> buf(5000);
    UINT br;
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, buf.data(), 5000, &br));
    disk->fail_reads_after = -1;
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, buf.data(), 5000, &br)); // the file stays failed
    EXPECT_EQ(FR_DISK_ERR, f_error(&f));
    f_close(&f);
    EXPECT_EQ(test_pattern(5000, 1), read_file("0:/sub/a.bin")); // a fresh open works again
    disk->fail_reads_after = 0;
    remount_expect(FR_DISK_ERR);
}

TEST_P(DiskFaultTest, WriteErrorsAreDiskErrors) {
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/w.bin", FA_WRITE | FA_CREATE_NEW));
    disk->fail_writes_after = 1; // the first sector of the data goes through, then the device fails
    // Three clusters are at least three sectors, so the write cannot complete with the one that
    // goes through.
    auto data = test_pattern(3 * cluster_bytes(), 2);
    UINT bw;
    EXPECT_EQ(FR_DISK_ERR, f_write(&f, data.data(), (UINT)data.size(), &bw));
    // Only 10 bytes, yet refused: the error is remembered in the file object.
    EXPECT_EQ(FR_DISK_ERR, f_write(&f, data.data(), 10, &bw)); // the file stays failed
    disk->fail_writes_after = 0;
    EXPECT_EQ(FR_DISK_ERR, f_mkdir("0:/d"));
    EXPECT_EQ(FR_DISK_ERR, f_setlabel("0:LBL"));
    // A new file's entries reach the card with its close: that is where the failing device shows.
    ASSERT_EQ(FR_OK, f_open(&f, "0:/new.bin", FA_WRITE | FA_CREATE_NEW));
    EXPECT_EQ(FR_DISK_ERR, f_close(&f));
}

TEST_P(DiskFaultTest, RemovedAndWriteProtectedMedium) {
    write_file("0:/a.txt", {'a'});
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "0:/a.txt", FA_READ));
    disk->removed = true;
    BYTE b;
    UINT br;
    // An open file only checks that its volume is still usable, so it reports an invalid object.
    // Calls that take a path try to mount the volume again and report the drive itself as not
    // ready.
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, &b, 1, &br));
    EXPECT_EQ(FR_NOT_READY, f_open(&f, "0:/a.txt", FA_READ));
    DWORD n;
    FATFS* p;
    EXPECT_EQ(FR_NOT_READY, f_getfree("0:", &n, &p));
    disk->removed = false;
    disk->write_protected = true;
    // The medium is back, so this path call mounts it again, and asking for write access is what
    // gets refused.
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&f, "0:/b.txt", FA_WRITE | FA_CREATE_NEW));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_mkdir("0:/d"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_unlink("0:/a.txt"));
    EXPECT_EQ((std::vector<uint8_t>{'a'}), read_file("0:/a.txt")); // reading still works
}

INSTANTIATE_TEST_SUITE_P(AllTypes, DiskFaultTest, ::testing::ValuesIn(kFsKinds), kind_name);
