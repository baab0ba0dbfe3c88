#pragma once
// ZeliStreamBuffer: a byte pipe for one writer and one reader, watchable by an event loop.

#include "core/base.h"
#include "core/event_loop_link.h"

#include <stddef.h>

typedef struct ZeliStreamBuffer ZeliStreamBuffer;

ZeliStreamBuffer* zeli_stream_buffer_alloc(size_t size, size_t trigger_level);
void zeli_stream_buffer_free(ZeliStreamBuffer* buffer);
size_t zeli_stream_buffer_send(ZeliStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t zeli_stream_buffer_receive(ZeliStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t zeli_stream_buffer_bytes_available(ZeliStreamBuffer* buffer);
// Bytes of space left.
size_t zeli_stream_buffer_spaces_available(ZeliStreamBuffer* buffer);

extern const ZeliEventLoopContract zeli_stream_buffer_event_loop_contract;
