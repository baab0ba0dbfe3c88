#pragma once
// Points the JSON parser's allocations at the image's heap. Every module that parses or prints JSON calls
// this before its first use of the parser (it is cheap and may be called any number of times).

void json_heap_init(void);
