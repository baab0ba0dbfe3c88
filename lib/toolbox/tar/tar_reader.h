#pragma once
// A small reader of POSIX ustar archives over a table of source operations: 512-byte headers, entry
// data padded to 512-byte blocks, numbers in octal text.
//
// Results are 0 or one of the negative MtarResult codes. Names are joined from the ustar prefix field
// and the name field ("prefix/name") when the header carries the ustar magic and a prefix.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define MTAR_BLOCK_SIZE 512u
#define MTAR_NAME_FIELD 100u
#define MTAR_PREFIX_FIELD 155u
// The longest joined name: prefix, "/", name.
#define MTAR_NAME_MAX (MTAR_PREFIX_FIELD + 1u + MTAR_NAME_FIELD)

typedef enum {
    MtarResultOk = 0,
    MtarResultReadFail = -3,
    MtarResultWriteFail = -4,
    MtarResultSeekFail = -5,
    MtarResultBadChecksum = -7,
    MtarResultNullRecord = -8, // the end of the archive
    MtarResultOverflow = -10,  // a position or number out of range, or a malformed number
} MtarResult;

typedef enum {
    MtarAccessNone = 0,
    MtarAccessRead = 'r',
    MtarAccessWrite = 'w',
} MtarAccess;

// Entry types of the type byte.
#define MTAR_TYPE_REGULAR '0'
#define MTAR_TYPE_HARD_LINK '1'
#define MTAR_TYPE_SYMLINK '2'
#define MTAR_TYPE_CHAR_DEVICE '3'
#define MTAR_TYPE_BLOCK_DEVICE '4'
#define MTAR_TYPE_DIRECTORY '5'
#define MTAR_TYPE_FIFO '6'
#define MTAR_TYPE_PAX_EXTENDED 'x'
#define MTAR_TYPE_PAX_GLOBAL 'g'
#define MTAR_TYPE_GNU_LONG_NAME 'L'
#define MTAR_TYPE_GNU_LONG_LINK 'K'

// Source operations over an opaque handle. read and write return the count or a negative MtarResult;
// seek moves to an absolute position and close ends the source, each returning 0 or a negative result.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned position);
    int (*close)(void* stream);
} MtarOps;

typedef struct {
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    uint32_t size;
    uint32_t mtime;
    char type; // a zero type byte reads as MTAR_TYPE_REGULAR
    char name[MTAR_NAME_MAX + 1];
    char linkname[MTAR_NAME_FIELD + 1];
} MtarHeader;

typedef struct {
    const MtarOps* ops;
    void* stream;
    MtarAccess access;
    uint32_t pos;         // current position in the source
    uint32_t last_header; // position of the current header
    uint32_t data_end;    // end of the current entry's data
    bool header_loaded;
    uint8_t raw[MTAR_BLOCK_SIZE];
    MtarHeader header;
} MtarReader;

typedef int (*MtarForeachCallback)(MtarReader* tar, const MtarHeader* header, void* argument);

// Clears the whole state and stores the access mode, the operations and the handle.
void mtar_init(MtarReader* tar, MtarAccess access, const MtarOps* ops, void* stream);
// Calls the close operation, forgets operations and handle, and returns the close result.
int mtar_close(MtarReader* tar);
bool mtar_is_open(const MtarReader* tar);
MtarAccess mtar_access_mode(const MtarReader* tar);

// Seeks the source to 0 and forgets the loaded header.
int mtar_rewind(MtarReader* tar);
// Moves past the loaded entry (if any) and loads the header at the current position.
int mtar_next(MtarReader* tar);
// The loaded header (meaningful after mtar_next returned 0).
const MtarHeader* mtar_header(const MtarReader* tar);
// Rewinds, then calls `callback` for each header; the end record ends the walk with 0, any other error
// or a non-zero callback result ends it with that value.
int mtar_foreach(MtarReader* tar, MtarForeachCallback callback, void* argument);
// Reads up to `size` bytes of the loaded entry's data: the count, 0 at the end of the data, or negative.
int mtar_read_data(MtarReader* tar, void* buffer, unsigned size);
// True when no header is loaded or its data has been read to the end.
bool mtar_eof_data(const MtarReader* tar);

// Decodes one 512-byte header block into `header`: 0, MtarResultNullRecord, MtarResultBadChecksum or
// MtarResultOverflow.
int mtar_header_decode(const uint8_t raw[MTAR_BLOCK_SIZE], MtarHeader* header);
