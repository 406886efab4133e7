// The engine's C entry: one table of functions over the engine's C++ core. Every call is
// a guarded block, so that no exception ever crosses into the component; a failure leaves
// its message in the handle.
#include <new>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/engine_abi.h"
#include "dataset/engine/memory.h"
#include "dataset/engine/table.h"
#include "dataset/engine/xml_packet_reader.h"
#include "dataset/engine/xml_packet_writer.h"

using namespace tolvane::dataset::engine;

// The error text is not reset by a successful call, so it keeps describing the last failure that
// passed through Guard.
struct TvDsEngine {
  Table table;
  Str error;
};

namespace {

const char kOutOfMemory[] = "Out of memory";

// Str allocates through the engine's own allocator, so storing the message can itself throw. This
// runs inside Guard's handlers, where a second exception would cross the C border, so it is
// swallowed here.
void SetError(TvDsEngine* e, const char* message) {
  try {
    e->error.assign(message);
  } catch (...) {
    e->error.clear();  // error_message falls back to kOutOfMemory
  }
}

// Runs body and turns what it throws into a status plus a message in the handle. The bad_alloc
// handler must stay ahead of std::exception, its base class, or exhaustion would be reported as
// kTvDsPacketError. A null handle has nowhere to keep a message, so only the status comes back.
template <typename F>
int32_t Guard(TvDsEngine* e, F&& body) {
  if (!e) return kTvDsArgumentError;
  try {
    body();
    return kTvDsOk;
  } catch (const EngineError& x) {
    SetError(e, x.what());
    return x.Status();
  } catch (const std::bad_alloc&) {
    SetError(e, kOutOfMemory);
    return kTvDsOutOfMemory;
  } catch (const std::exception& x) {
    SetError(e, x.what());
    return kTvDsPacketError;
  }
}

// A null or incomplete table gives the same status as one refused because memory is held. Each
// handle is itself a counted block, so routing has to happen before the first create or after
// everything is released.
int32_t SetAllocatorFn(const TvDsAllocator* allocator) {
  return allocator && SetAllocator(*allocator) ? kTvDsOk : kTvDsStateError;
}

TvDsEngine* CreateFn() {
  try {
    // The handle lives in routed memory rather than coming from plain new, so it counts as a live
    // block and blocks a switch of allocator.
    void* block = AllocateZeroed(1, sizeof(TvDsEngine));
    return new (block) TvDsEngine();
  } catch (...) {
    return nullptr;
  }
}

void DestroyFn(TvDsEngine* e) {
  if (!e) return;
  // Placement new has no matching delete: the destructor runs first so that the members give back
  // their blocks, then the handle's own block goes.
  e->~TvDsEngine();
  Release(e);
}

// The pointer leads into the handle's string, so a later failure or destroy can invalidate it. A
// null handle, as create returns on exhaustion, is accepted.
const char* ErrorMessageFn(const TvDsEngine* e) {
  if (!e || e->error.empty()) return kOutOfMemory;
  return e->error.c_str();
}

int32_t LoadPacketFn(TvDsEngine* e, const void* data, size_t size, int32_t xml_only) {
  return Guard(e, [&] {
    const char* bytes = static_cast<const char*>(data);
    // Bytes not recognised as binary always go to the XML reader, which then has to report any
    // other content.
    if (LooksBinary(bytes, size)) {
      if (xml_only) throw EngineError(kTvDsPacketError, "Data packet: binary data is not XML at byte 0");
      ReadBinaryPacket(bytes, size, e->table);
    } else {
      ReadXmlPacket(bytes, size, e->table);
    }
  });
}

void* AllocateBlockFn(size_t size) {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

void ReleaseBlockFn(void* block) { Release(block); }

int32_t LoadPacketBlockFn(TvDsEngine* e, void* block, size_t size) {
  // Ownership is taken before Guard tests the handle, so even a null handle releases the block
  // when owned leaves scope. On the XML path it is freed the same way, after parsing.
  RawBuffer<char> owned = RawBuffer<char>::Adopt(static_cast<char*>(block), size);
  return Guard(e, [&] {
    if (LooksBinary(owned.Data(), owned.Size())) {
      ReadBinaryPacket(std::move(owned), e->table);
    } else {
      ReadXmlPacket(owned.Data(), owned.Size(), e->table);
    }
  });
}

int32_t LoadXmlTextFn(TvDsEngine* e, const char16_t* text, size_t length) {
  return Guard(e, [&] { ReadXmlPacket(text, length, e->table); });
}

void ClearFn(TvDsEngine* e) {
  if (e) e->table.Clear();
}

int32_t SavePacketFn(TvDsEngine* e, int32_t format, TvDsWriteFn write, void* context) {
  return Guard(e, [&] {
    // The arguments are checked before the table is touched: format 3 or a null callback fails
    // with an open record still open.
    if (format < kTvDsFormatBinary || format > kTvDsFormatXmlUtf8 || !write) {
      throw EngineError(kTvDsArgumentError, "Unknown data packet format");
    }
    // Saving ends an append in progress by posting its record, so the packet includes it. If this
    // or the next step throws, the callback has not yet received a byte.
    if (e->table.Appending()) e->table.Post();
    e->table.SyncAutoincParam();
    PacketSink sink(write, context);
    if (format == kTvDsFormatBinary) {
      WriteBinaryPacket(e->table, sink);
    } else {
      WriteXmlPacket(e->table, format == kTvDsFormatXmlUtf8, sink);
    }
  });
}

int32_t FieldCountFn(const TvDsEngine* e) { return e ? static_cast<int32_t>(e->table.FieldCount()) : 0; }

int32_t FieldInfoFn(const TvDsEngine* e, int32_t index, TvDsFieldInfo* out) {
  // The null tests come first because FieldCount needs a handle. This path bypasses Guard, so a
  // failure leaves no message.
  if (!e || !out || index < 0 || static_cast<size_t>(index) >= e->table.FieldCount()) {
    return kTvDsArgumentError;
  }
  const FieldDef& def = e->table.fields[index];
  out->name = def.name.data();
  out->name_size = def.name.size();
  out->type = static_cast<int32_t>(def.type);
  out->width = def.width;
  out->readonly = def.readonly;
  out->autoinc = def.autoinc;
  return kTvDsOk;
}

// A null handle answers -1, the same as a name that matches no field.
int32_t FindFieldFn(const TvDsEngine* e, const char* name, size_t size) {
  return e ? e->table.FindFieldIgnoringCase({name, size}) : -1;
}

int64_t RowCountFn(const TvDsEngine* e) { return e ? static_cast<int64_t>(e->table.RowCount()) : 0; }

int32_t SetLogChangesFn(TvDsEngine* e, int32_t on) {
  return Guard(e, [&] { e->table.SetLogChanges(on != 0); });
}

int32_t AppendBeginFn(TvDsEngine* e) {
  return Guard(e, [&] { e->table.BeginAppend(); });
}

int32_t SetIntFn(TvDsEngine* e, int32_t field, int64_t value) {
  return Guard(e, [&] { e->table.SetInt(field, value); });
}

int32_t SetDoubleFn(TvDsEngine* e, int32_t field, double value) {
  return Guard(e, [&] { e->table.SetDouble(field, value); });
}

int32_t SetBoolFn(TvDsEngine* e, int32_t field, int32_t value) {
  return Guard(e, [&] { e->table.SetBool(field, value != 0); });
}

int32_t SetTextFn(TvDsEngine* e, int32_t field, const char* data, size_t size) {
  return Guard(e, [&] { e->table.SetText(field, {data, size}); });
}

// The extra true marks the bytes as already valid UTF-8, so a caller must not pass unchecked text
// here.
int32_t SetValidTextFn(TvDsEngine* e, int32_t field, const char* data, size_t size) {
  return Guard(e, [&] { e->table.SetText(field, {data, size}, true); });
}

int32_t SetText16Fn(TvDsEngine* e, int32_t field, const char16_t* text, size_t length) {
  return Guard(e, [&] { e->table.SetText16(field, {text, length}); });
}

int32_t AppendPostFn(TvDsEngine* e) {
  return Guard(e, [&] { e->table.Post(); });
}

void AppendCancelFn(TvDsEngine* e) {
  if (e) e->table.CancelAppend();
}

// The entries are positional and must follow the member order of TvDsEngineApi. SetTextFn and
// SetValidTextFn share a signature, so swapping them would still compile.
const TvDsEngineApi kApi = {
    sizeof(TvDsEngineApi),
    TOLVANE_DSENGINE_ABI_VERSION,
    SetAllocatorFn,
    CreateFn,
    DestroyFn,
    ErrorMessageFn,
    LoadPacketFn,
    LoadXmlTextFn,
    ClearFn,
    SavePacketFn,
    FieldCountFn,
    FieldInfoFn,
    FindFieldFn,
    RowCountFn,
    SetLogChangesFn,
    AppendBeginFn,
    SetIntFn,
    SetDoubleFn,
    SetBoolFn,
    SetTextFn,
    AppendPostFn,
    AppendCancelFn,
    SetValidTextFn,
    SetText16Fn,
    AllocateBlockFn,
    ReleaseBlockFn,
    LoadPacketBlockFn,
};

}  // namespace

// C linkage keeps the name unmangled for dlsym, and default visibility keeps it exported even in a
// build that hides symbols. Asking for version 2 yields null.
extern "C" __attribute__((visibility("default"))) const TvDsEngineApi* tolvane_dsengine_api(
    uint32_t abi_version) {
  return abi_version == TOLVANE_DSENGINE_ABI_VERSION ? &kApi : nullptr;
}
