// The DFU file module on the device: header checks, the CRC pass and its progress, the walk over elements
// page by page with the address rule, and the structure check that runs before anything is erased.

#include "lib/toolbox/device_run.h"

#include "flash_model.h"
#include "pack_dfuse.h"
#include "toolbox/update_lib/dfu_file.h"
#include "zeli_hal_flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests build element addresses from this value, while inside_flash asks the HAL for the base.
// The two have to agree, or an address such as kBase + 2 * 8192 would not come out as page 2.
constexpr uint32_t kBase = 0x08000000u;

// The term i * 31 repeats every 256 bytes, and i >> 9 shifts the pattern by one every 512. With
// seed 1 the bytes at 0, 8192 and 16384 are 1, 17 and 33, so a block taken from the wrong page
// shows in its first byte.
std::vector<uint8_t> bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for(size_t i = 0; i < size; i++) {
        b[i] = (uint8_t)(seed + i * 31 + (i >> 9));
    }
    return b;
}

// The file is size + 309 bytes long: 11 of prefix, 274 of target prefix, 8 of element header and
// 16 of suffix. An element of 100 bytes gives 409 bytes, with the data at offset 293 and the
// suffix at 393.
std::vector<uint8_t> one_element(uint32_t address, size_t size) {
    DfuseTarget t;
    t.name = "ST...";
    t.elements.push_back({address, bytes(size, 1)});
    return dfuse_build({t});
}

// Keeps the two end bytes of a block instead of the block itself; together with the length they
// show where the block was cut.
struct Call {
    uint8_t page;
    uint16_t length;
    uint8_t first;
    uint8_t last;
};

// What the page task and the progress callback saw (in the device's run).
std::vector<Call> calls;
// Both lists keep growing until someone clears them. run_element does so, and a test that starts a
// pass in another way has to clear them itself.
std::vector<int> progress;

// Reads block[length - 1], so length has to be at least 1. It accepts every page, which means that
// a pass failing in these tests was failed by the walk and not by the task.
bool record_task(uint8_t page, const uint8_t* block, uint16_t length) {
    calls.push_back({page, length, block[0], block[length - 1]});
    return true;
}

void record_progress(uint8_t percent, void*) {
    progress.push_back(percent);
}

// Half-open range: the base itself is inside, the free end address is outside.
bool inside_flash(size_t address) {
    return address >= zeli_hal_flash_get_base() && address < zeli_hal_flash_get_free_end_address();
}

const DfuUpdateTask kRecordTask = {record_task, record_progress, inside_flash, nullptr};
// Vendor, product and device that the suffix has to carry. HeaderChecks changes them one at a
// time, low byte first: {0x84, 0x04} at suffix + 4 reads as 0x0484 against 0x0483.
const DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};

// Runs the element of `file` (one target, one element) through the element walk.
DfuUpdateBlockResult run_element(const std::vector<uint8_t>& file) {
    calls.clear();
    progress.clear();
    DfuMemoryFile mem{file.data(), file.size(), 0, true};
    const DfuFileSource source = dfu_memory_source(&mem);
    ImageElementHeader header;
    // Copied out rather than cast in place, because offset 285 is not aligned for 32-bit fields.
    memcpy(&header, file.data() + DFU_PREFIX_SIZE + DFU_TARGET_PREFIX_SIZE, sizeof(header));
    // The walk gets the header as an argument and reads the data from where the source stands, so
    // the source has to be moved behind the 8 header bytes first.
    EXPECT_TRUE(source.seek(source.handle, DFU_PREFIX_SIZE + DFU_TARGET_PREFIX_SIZE + 8, true));
    return dfu_source_perform_task_for_update_pages(&kRecordTask, &source, &header);
}

// Overwrites bytes in place without growing the file, so at + size has to lie within it. The CRC
// is computed anew afterwards, which leaves the patched field as the one thing wrong with the
// file.
void patch(std::vector<uint8_t>& file, size_t at, const void* data, size_t size) {
    memcpy(file.data() + at, data, size);
    dfuse_fix_crc(file);
}

} // namespace

TEST(DfuFile, HeaderChecks) {
    run_on_device([] {
        struct Case {
            const char* what;
            std::vector<uint8_t> file;
            uint8_t targets;
            DfuFormatResult result;
        };
        const std::vector<uint8_t> good = one_element(kBase, 100);
        // The suffix starts at 393 here, which is also the image size a good file of 409 bytes
        // declares: the suffix is not counted in it.
        const size_t suffix = good.size() - DFU_SUFFIX_SIZE;
        // Works on a copy of the good file, so that each case carries a single change.
        auto with = [&](size_t at, std::vector<uint8_t> value) {
            std::vector<uint8_t> f = good;
            patch(f, at, value.data(), value.size());
            return f;
        };
        // The byte goes in before the suffix, which stays intact at the end. The prefix still
        // declares 393 bytes, but 394 now precede the suffix.
        std::vector<uint8_t> longer = good;
        longer.insert(longer.begin() + (long)suffix, 0x00);
        dfuse_fix_crc(longer);
        std::vector<uint8_t> no_targets = dfuse_build({});
        // A refused file returns 0 targets, so the result code is what tells the refusals apart.
        // The 20-byte cut keeps signature and version readable and therefore fails at the image
        // size, the first check that notices the missing rest.
        const Case cases[] = {
            {"a good file", good, 1, DfuFormatOk},
            {"signature", with(0, {'D', 'f', 'u', 'S', 'x'}), 0, DfuFormatBadSignature},
            {"version 2", with(5, {2}), 0, DfuFormatBadVersion},
            {"one byte longer than the image size", longer, 0, DfuFormatBadImageSize},
            {"image size of the whole file",
             with(6, {(uint8_t)good.size(), (uint8_t)(good.size() >> 8), 0, 0}), 0, DfuFormatBadImageSize},
            {"suffix length 15", with(suffix + 11, {15}), 0, DfuFormatBadSuffixLength},
            {"bcdDFU 0x0100", with(suffix + 6, {0x00, 0x01}), 0, DfuFormatBadBcdDfu},
            {"vendor", with(suffix + 4, {0x84, 0x04}), 0, DfuFormatBadVendor},
            {"product", with(suffix + 2, {0x12, 0xDF}), 0, DfuFormatBadProduct},
            {"device 0x0000 (dfuse-pack's)", with(suffix + 0, {0x00, 0x00}), 0, DfuFormatBadDevice},
            {"other suffix signature bytes pass", with(suffix + 8, {'X', 'Y', 'Z'}), 1, DfuFormatOk},
            {"no targets", no_targets, 0, DfuFormatNoTargets},
            {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 20), 0, DfuFormatBadImageSize},
        };
        for(const Case& c : cases) {
            DfuMemoryFile mem{c.file.data(), c.file.size(), 0, true};
            const DfuFileSource source = dfu_memory_source(&mem);
            // No case expects this value, so a check that returned without setting the result
            // would show.
            DfuFormatResult result = DfuFormatReadError;
            EXPECT_EQ(dfu_source_validate_headers(&source, &kParams, &result), c.targets) << c.what;
            EXPECT_EQ(result, c.result) << c.what;
        }
        // The last field marks the memory file as not open. Passing nullptr also requires that the
        // result pointer is optional.
        DfuMemoryFile closed{good.data(), good.size(), 0, false};
        const DfuFileSource source = dfu_memory_source(&closed);
        EXPECT_EQ(dfu_source_validate_headers(&source, &kParams, nullptr), 0);
    });
}

TEST(DfuFile, CrcPassReportsAtWholeChunksAndAtItsEnd) {
    run_on_device([] {
        struct Case {
            size_t size; // of the file, cut from a valid one when below its size
            bool corrupt;
            size_t readable; // bytes the source delivers before its reads return nothing
            std::vector<int> reports;
        };
        // A 48 KiB file ends on a whole 16 KiB chunk; 32000 and 12800 bytes end with a part of one, whose
        // end is reported as 100. A source that stops delivering stops the reports short of 100.
        const Case cases[] = {
            {49152, false, 49152, {33, 66, 100}},
            {49152, true, 49152, {33, 66, 100}},
            {32000, false, 32000, {51, 100}},
            {32000, true, 32000, {51, 100}},
            {12800, false, 12800, {100}},
            {0, false, 0, {100}},
            {49152, false, 32768, {33, 66}},
            {32000, false, 19200, {51}},
            {12800, false, 0, {}},
        };
        for(const Case& c : cases) {
            // Subtracting the 309 bytes of framing makes the file exactly c.size long, so the
            // resize below changes nothing. For size 0 it is the resize that empties a valid file.
            std::vector<uint8_t> file = one_element(kBase, c.size >= 309 ? c.size - 309 : 0);
            file.resize(c.size);
            if(c.corrupt) {
                file[file.size() / 2] ^= 0x40;
            }
            DfuMemoryFile mem{file.data(), file.size(), 0, true};
            DfuFileSource source = dfu_memory_source(&mem);
            // The source claims the whole size but delivers only `readable` bytes.
            static size_t readable;
            // Static, like the limit above, because the replacement read function captures nothing
            // and could not reach local variables of the loop.
            static DfuFileSource inner;
            readable = c.readable;
            // The copy has to be taken before source.read is replaced; otherwise inner.read would
            // be the replacement and call itself without end.
            inner = source;
            source.read = [](void* handle, void* buffer, size_t size) -> size_t {
                DfuMemoryFile* m = static_cast<DfuMemoryFile*>(handle);
                // Past the limit a read returns nothing, and one that would cross it is shortened,
                // so the source runs dry at exactly `readable` bytes while its declared size stays
                // the full one.
                if(m->position >= readable) {
                    return 0;
                }
                return inner.read(handle, buffer, std::min(size, readable - (size_t)m->position));
            };
            progress.clear();
            // 309 is the size of a file with an empty element, the smallest that one_element
            // builds. The empty file has to fail even though it reports 100.
            const bool whole_and_valid = c.size >= 309 && !c.corrupt && c.readable == c.size;
            EXPECT_EQ(dfu_source_validate_crc(&source, record_progress, nullptr), whole_and_valid) << c.size;
            EXPECT_EQ(progress, c.reports) << c.size << " " << c.readable;
        }
    });
}

TEST(DfuFile, ElementIsHandedOnPageByPage) {
    run_on_device([] {
        // Starting at page 2 shows that the page number comes from the address and not from a
        // count of blocks. The 20000 bytes split into 8192 + 8192 + 3616.
        const std::vector<uint8_t> file = one_element(kBase + 2 * 8192, 20000);
        const std::vector<uint8_t> data = bytes(20000, 1);
        EXPECT_EQ(run_element(file), UpdateBlockResult_OK);
        ASSERT_EQ(calls.size(), 3u);
        const Call expect[] = {{2, 8192, data[0], data[8191]},
                               {3, 8192, data[8192], data[16383]},
                               {4, 3616, data[16384], data[19999]}};
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(calls[i].page, expect[i].page);
            EXPECT_EQ(calls[i].length, expect[i].length);
            EXPECT_EQ(calls[i].first, expect[i].first);
            EXPECT_EQ(calls[i].last, expect[i].last);
        }
        // 0 is reported before the first page, then the share after each page, rounded down: 8192
        // of 20000 is 40, 16384 is 81.
        EXPECT_EQ(progress, (std::vector<int>{0, 40, 81, 100}));
    });
}

TEST(DfuFile, AddressRuleFailsElementsOutsideTheFlashAndAcceptsOneThatFillsIt) {
    // A 2 MiB flash: 256 pages, all within the 8-bit page index. The run inherits the setting.
    flash_model_set_size_register(2048);
    run_on_device(
        [] {
            const uint32_t end = kBase + (2u << 20);
            struct Case {
                const char* what;
                uint32_t address;
                size_t size;
                DfuUpdateBlockResult result;
                size_t calls;
            };
            // The first case fills pages 254 and 255. One byte more would need page 256, and the
            // expected 0 calls mean that the whole range is checked before the first page is
            // handed on. An address 256 bytes above the base fails because it is not a multiple of
            // 8192.
            const Case cases[] = {
                {"ends exactly at the end of the flash", end - 16384, 16384, UpdateBlockResult_OK, 2},
                {"one byte past the end", end - 16384, 16385, UpdateBlockResult_Failed, 0},
                {"starts at the end", end, 100, UpdateBlockResult_Failed, 0},
                {"below the base", kBase - 8192, 100, UpdateBlockResult_Failed, 0},
                {"256 bytes above the base", kBase + 256, 100, UpdateBlockResult_Failed, 0},
                {"size 0 at a page boundary", kBase + 8192, 0, UpdateBlockResult_OK, 0},
            };
            for(const Case& c : cases) {
                EXPECT_EQ(run_element(one_element(c.address, c.size)), c.result) << c.what;
                EXPECT_EQ(calls.size(), c.calls) << c.what;
                // An element of size 0 succeeds without a page, so it has no last call to look at
                // and belongs in the other branch.
                if(c.result == UpdateBlockResult_OK && c.size > 0) {
                    EXPECT_EQ(calls.back().page, 255) << c.what;
                    EXPECT_EQ(progress.back(), 100) << c.what;
                } else {
                    // The 0 is reported before the address rule is applied, so refused elements
                    // leave this one report too.
                    EXPECT_EQ(progress, std::vector<int>{0}) << c.what;
                }
            }
        },
        false);
    // The register was set outside the run, so it would carry over into later tests if it were not
    // put back.
    flash_model_set_size_register(FLASH_MODEL_DEFAULT_SIZE_KIB);
}

TEST(DfuFile, ElementRunningPastTheFileHandsOnWhatRemainsAndFails) {
    run_on_device([] {
        std::vector<uint8_t> file = one_element(kBase, 100);
        const uint32_t declared = 4000;
        // The size field is the second 32-bit word of the element header, behind the address.
        patch(file, DFU_PREFIX_SIZE + DFU_TARGET_PREFIX_SIZE + 4, &declared, 4);
        EXPECT_EQ(run_element(file), UpdateBlockResult_Failed);
        // The walk does not know where the image ends: it reads the 100 data bytes and the 16 of
        // the suffix as one block of 116, hands it on, and only then fails for the missing rest.
        // The page task has already run by that time, which is why the layout check comes first.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].length, 100 + DFU_SUFFIX_SIZE); // the suffix included
        EXPECT_EQ(calls[0].last, file.back());
    });
}

TEST(DfuFile, PassWalksTargetsInOrderAndFailsWhenCountsExceedTheData) {
    run_on_device([] {
        DfuseTarget a;
        a.elements.push_back({kBase, bytes(100, 1)});
        // 9000 bytes take page 1 whole and 808 bytes of page 2, so the first target makes three
        // calls.
        a.elements.push_back({kBase + 8192, bytes(9000, 2)});
        DfuseTarget b;
        b.alternate = 1;
        b.elements.push_back({kBase + 5 * 8192, bytes(16, 3)});
        std::vector<uint8_t> file = dfuse_build({a, b});
        calls.clear();
        progress.clear();
        DfuMemoryFile mem{file.data(), file.size(), 0, true};
        DfuFileSource source = dfu_memory_source(&mem);
        EXPECT_TRUE(dfu_source_process_targets(&kRecordTask, &source, 2));
        std::vector<int> pages;
        for(const Call& c : calls) {
            pages.push_back(c.page);
        }
        EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 5}));
        // Only the first target asked for: the second is not touched.
        calls.clear();
        // The source still stands where the previous pass left it, so the pass has to find the
        // first target by itself. The number passed in decides how many targets are walked, not
        // the count in the file's prefix.
        EXPECT_TRUE(dfu_source_process_targets(&kRecordTask, &source, 1));
        EXPECT_EQ(calls.size(), 3u);
        // Three elements declared in the second target, one present: the pass fails.
        const uint32_t three = 3;
        // Skips the prefix and the whole first target with its two elements, 9401 bytes, then goes
        // to offset 270 in the second target prefix, where the element count lies: 9671.
        const size_t count_at = DFU_PREFIX_SIZE + DFU_TARGET_PREFIX_SIZE + 8 + 100 + 8 + 9000 + 270;
        patch(file, count_at, &three, 4);
        mem = DfuMemoryFile{file.data(), file.size(), 0, true};
        source = dfu_memory_source(&mem);
        EXPECT_FALSE(dfu_source_process_targets(&kRecordTask, &source, 2));
        // Three targets asked for where two are present.
        file = dfuse_build({a, b});
        // Assigning to file may move its bytes, so the memory file has to be given the new
        // pointer. This also sets its position back to 0.
        mem = DfuMemoryFile{file.data(), file.size(), 0, true};
        source = dfu_memory_source(&mem);
        EXPECT_FALSE(dfu_source_process_targets(&kRecordTask, &source, 3));
    });
}

TEST(DfuFile, LayoutIsCheckedBeforeAnythingIsTouched) {
    const std::string console = run_on_device([] {
        struct Case {
            const char* what;
            std::vector<DfuseElement> elements;
            uint8_t targets;
            DfuFormatResult result;
        };
        // 4 MiB above the base, the first address outside the flash at the model's default size.
        // Only the low 2 MiB of it can be reached with an 8-bit page number.
        const uint32_t end = kBase + (4u << 20);
        // Elements may not meet in a page: 9000 bytes from the base reach into page 1, so the next
        // element may start at page 2 but not at page 1. The page index case starts in page 255,
        // and its 8193rd byte would fall into page 256.
        const Case cases[] = {
            {"good", {{kBase, bytes(9000, 1)}, {kBase + 2 * 8192, bytes(10, 2)}}, 1, DfuFormatOk},
            {"misaligned",
             {{kBase, bytes(10, 1)}, {kBase + 8192 + 16, bytes(10, 2)}},
             1,
             DfuFormatElementMisaligned},
            {"outside", {{kBase, bytes(10, 1)}, {end, bytes(10, 2)}}, 1, DfuFormatElementOutsideFlash},
            {"below the base", {{kBase - 8192, bytes(10, 1)}}, 1, DfuFormatElementOutsideFlash},
            {"past the 8-bit page index",
             {{kBase + (2u << 20) - 8192, bytes(8193, 1)}},
             1,
             DfuFormatElementBeyondPageIndex},
            {"sharing a page",
             {{kBase, bytes(9000, 1)}, {kBase + 8192, bytes(10, 2)}},
             1,
             DfuFormatElementOverlap},
            {"more targets than present", {{kBase, bytes(10, 1)}}, 2, DfuFormatTruncatedTarget},
        };
        for(const Case& c : cases) {
            DfuseTarget t;
            t.elements = c.elements;
            const std::vector<uint8_t> file = dfuse_build({t});
            DfuMemoryFile mem{file.data(), file.size(), 0, true};
            const DfuFileSource source = dfu_memory_source(&mem);
            DfuFormatResult result = DfuFormatReadError;
            EXPECT_EQ(dfu_source_validate_layout(&source, c.targets, &result), c.result == DfuFormatOk)
                << c.what;
            EXPECT_EQ(result, c.result) << c.what;
        }
        // Counts and sizes that run past the data.
        std::vector<uint8_t> file = one_element(kBase, 100);
        // The 16 suffix bytes behind the first element could hold a second 8-byte header. The
        // expected result therefore shows that this check ends the data at the suffix, unlike the
        // element walk.
        const uint32_t two = 2;
        patch(file, DFU_PREFIX_SIZE + 270, &two, 4);
        DfuMemoryFile mem{file.data(), file.size(), 0, true};
        DfuFileSource source = dfu_memory_source(&mem);
        DfuFormatResult result = DfuFormatOk;
        EXPECT_FALSE(dfu_source_validate_layout(&source, 1, &result));
        EXPECT_EQ(result, DfuFormatTruncatedElementHeader);
        file = one_element(kBase, 100);
        // One byte more than the element has. It would still fit in the file if the suffix counted
        // as data.
        const uint32_t big = 101;
        patch(file, DFU_PREFIX_SIZE + DFU_TARGET_PREFIX_SIZE + 4, &big, 4);
        mem = DfuMemoryFile{file.data(), file.size(), 0, true};
        source = dfu_memory_source(&mem);
        EXPECT_FALSE(dfu_source_validate_layout(&source, 1, &result));
        EXPECT_EQ(result, DfuFormatElementPastEnd);
    });
    // Targets and elements are numbered from 0 in the log: this line comes from the misaligned
    // case, whose second element is at fault.
    EXPECT_TRUE(has_log_line(console, 'E', "DfuFile", "Target 0, element 1: element not on a page boundary"))
        << console;
}
