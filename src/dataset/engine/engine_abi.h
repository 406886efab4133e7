// The C interface between the client dataset component and its engine. The engine is
// built twice from the same sources: as libtolvane_dsengine.so, which the component opens
// at run time and asks for its function table with dlsym, and as a static library linked
// into tolvane-static, where the component takes the same table directly. Only C types
// cross this border: no exceptions, no C++ containers, no allocator mixing. Every call
// that can fail returns a TvDsStatus and leaves the reason in the handle's error message.
//
// Text crossing the border is UTF-8 (or UTF-16 where a call says so); the content of a
// binary field crosses as raw bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever a call changes meaning; the engine refuses a table request with
// another number, so a stale library is reported instead of misread.
#define TOLVANE_DSENGINE_ABI_VERSION 1u
// The one symbol the component looks up in the shared library.
#define TOLVANE_DSENGINE_ENTRY "tolvane_dsengine_api"

typedef struct TvDsEngine TvDsEngine;  // one in-memory table with its metadata

typedef enum TvDsStatus {
  kTvDsOk = 0,
  kTvDsPacketError = 1,    // a data packet that cannot be read
  kTvDsFieldError = 2,     // a value that does not convert to its field's type
  kTvDsStateError = 3,     // a call that does not fit the table's state
  kTvDsOutOfMemory = 4,
  kTvDsWriteError = 5,     // the writer callback reported a failure
  kTvDsArgumentError = 6,  // an index or format out of range
} TvDsStatus;

typedef enum TvDsFormat {
  kTvDsFormatBinary = 0,
  kTvDsFormatXml = 1,      // ASCII: everything else as numeric character references
  kTvDsFormatXmlUtf8 = 2,  // raw UTF-8
} TvDsFormat;

typedef enum TvDsFieldType {
  kTvDsInt16 = 0,    // i2
  kTvDsInt32 = 1,    // i4
  kTvDsInt64 = 2,    // i8
  kTvDsDouble = 3,   // r8
  kTvDsBoolean = 4,  // boolean
  kTvDsString = 5,   // string
  kTvDsText = 6,     // bin.hex with SUBTYPE Text: plain text in XML
  kTvDsBinary = 7,   // bin.hex with any other SUBTYPE: Base64 in XML
} TvDsFieldType;

// Memory routing. reallocate receives the old size and must zero-fill the grown part;
// allocate_zeroed follows calloc. The engine switches only while it holds no memory.
typedef struct TvDsAllocator {
  size_t struct_size;
  void* (*allocate)(size_t size);
  void (*release)(void* block);
  void* (*allocate_zeroed)(size_t count, size_t size);
  void* (*reallocate)(void* block, size_t old_size, size_t new_size);
} TvDsAllocator;

typedef struct TvDsFieldInfo {
  const char* name;  // UTF-8, valid until the table changes
  size_t name_size;
  int32_t type;      // TvDsFieldType
  int32_t width;     // WIDTH, or 0 when the packet gave none
  int32_t readonly;
  int32_t autoinc;
} TvDsFieldInfo;

// Receives the saved packet piece by piece; returns 0 when the piece was written.
typedef int (*TvDsWriteFn)(void* context, const void* data, size_t size);

typedef struct TvDsEngineApi {
  uint32_t struct_size;
  uint32_t abi_version;

  // Routes the engine's memory; kTvDsStateError while the engine holds memory.
  int32_t (*set_allocator)(const TvDsAllocator* allocator);

  TvDsEngine* (*create)(void);  // null only when memory is exhausted
  void (*destroy)(TvDsEngine* engine);
  // The reason of the last failed call on this handle (UTF-8, never null).
  const char* (*error_message)(const TvDsEngine* engine);

  // Replaces the table with a packet. xml_only accepts only XML; otherwise the format is
  // recognised from the first bytes. On failure the previous table stays as it was.
  int32_t (*load_packet)(TvDsEngine* engine, const void* data, size_t size, int32_t xml_only);
  // The same for XML text already in UTF-16.
  int32_t (*load_xml_text)(TvDsEngine* engine, const char16_t* text, size_t length);
  void (*clear)(TvDsEngine* engine);  // no fields, no rows
  int32_t (*save_packet)(TvDsEngine* engine, int32_t format, TvDsWriteFn write, void* context);

  int32_t (*field_count)(const TvDsEngine* engine);
  int32_t (*field_info)(const TvDsEngine* engine, int32_t index, TvDsFieldInfo* out);
  // The field's index, comparing ASCII letters without case; -1 when there is none.
  int32_t (*find_field)(const TvDsEngine* engine, const char* name, size_t size);
  int64_t (*row_count)(const TvDsEngine* engine);

  // With the log off, appended rows are plain data; with it on they carry the inserted
  // row state. Switching it off merges the logged rows.
  int32_t (*set_log_changes)(TvDsEngine* engine, int32_t on);

  // One new record: begin, set values (converted to the field's type), post or cancel.
  int32_t (*append_begin)(TvDsEngine* engine);
  int32_t (*set_int)(TvDsEngine* engine, int32_t field, int64_t value);
  int32_t (*set_double)(TvDsEngine* engine, int32_t field, double value);
  int32_t (*set_bool)(TvDsEngine* engine, int32_t field, int32_t value);
  int32_t (*set_text)(TvDsEngine* engine, int32_t field, const char* data, size_t size);
  int32_t (*append_post)(TvDsEngine* engine);
  void (*append_cancel)(TvDsEngine* engine);
  // set_text for text the caller made UTF-8 itself (converted from UTF-16), so that the
  // engine need not check it again.
  int32_t (*set_valid_text)(TvDsEngine* engine, int32_t field, const char* data, size_t size);
  // UTF-16 text, which string and text fields keep as it is until a packet is written (a
  // UTF-16 caller pays no conversion per value); other fields convert it as set_text
  // does, and binary fields refuse it (their content is bytes).
  int32_t (*set_text16)(TvDsEngine* engine, int32_t field, const char16_t* text,
                        size_t length);

  // A block of the engine's memory for the caller to fill with a packet (a file read into
  // it), so that the table can keep the values where they lie instead of copying them out;
  // null when memory is exhausted. A block not handed to load_packet_block goes back
  // through release_block.
  void* (*allocate_block)(size_t size);
  void (*release_block)(void* block);
  // load_packet (any format) for a block of allocate_block holding size bytes. The engine
  // takes the block in every case: a binary table keeps it, anything else releases it.
  int32_t (*load_packet_block)(TvDsEngine* engine, void* block, size_t size);
} TvDsEngineApi;

typedef const TvDsEngineApi* (*TvDsEntryFn)(uint32_t abi_version);

// The engine's entry: its table for this ABI version, or null for any other version.
const TvDsEngineApi* tolvane_dsengine_api(uint32_t abi_version);

#ifdef __cplusplus
}
#endif
