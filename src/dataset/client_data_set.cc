/*
 * Fronts an engine that holds the table's data behind a set of C functions: engine status codes
 * become exceptions, and strings are converted where the engine's form differs from the program's.
 * A successful load ends in Opened, which rebuilds the field objects and the name lookup from the
 * engine's description; Close empties both. Field setters go back through their owner to the same
 * engine, addressing the field by its index. A record is built by Insert, then FieldByName and the
 * setters, then Post.
 */
#include "dataset/client_data_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <cerrno>
#include <new>

#include "platform/code_pages.h"
#include "platform/file_system.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::dataset {

using platform::Format;

namespace {

std::string ToUtf8(StringView s) {
#ifdef TOLVANE_8BIT
  return std::string(s);
#else
  return platform::Utf16ToUtf8(s);
#endif
}

String FromUtf8(std::string_view s) {
#ifdef TOLVANE_8BIT
  return String(s);
#else
  return platform::Utf8ToUtf16(s);
#endif
}

template <typename C>
unsigned FoldLetter(C c) {
  unsigned u = static_cast<unsigned>(c);
  return u >= 'a' && u <= 'z' ? u - 32 : u;
}

// Names that SameNameIgnoringCase accepts as equal must get equal keys, or FieldByName would miss
// fields; hence the folded letters. "Id" gives (2 * 31 + 73) * 31 + 68 = 4253, and 4253 % 256 =
// 157, the same as "ID". An empty name has no letters to read and takes key 0.
size_t LookupKey(StringView name) {
  if (name.empty()) return 0;
  const size_t key = (name.size() * 31 + FoldLetter(name.front())) * 31 + FoldLetter(name.back());
  return key % 256;
}

// Only ASCII letters fold; other characters, accented letters included, must match exactly.
bool SameNameIgnoringCase(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// --- Field -------------------------------------------------------------------------------

void Field::SetAsBoolean(bool value) {
  owner_->Check(owner_->api_.set_bool(owner_->engine_, index_, value ? 1 : 0));
}

void Field::SetAsInteger(int32_t value) {
  owner_->Check(owner_->api_.set_int(owner_->engine_, index_, value));
}

void Field::SetAsFloat(double value) {
  owner_->Check(owner_->api_.set_double(owner_->engine_, index_, value));
}

void Field::SetAsString(StringView value) {
  std::string& bytes = owner_->scratch_;
  bytes.clear();
#ifdef TOLVANE_8BIT
  bytes.assign(value.data(), value.size());
#else
  if (type_ == FieldType::kBlob) {
    // One character per byte: what widened the bytes one by one narrows them back whole.
    // Two plain loops the compiler vectorises: one to check, one to narrow.
    char16_t all = 0;
    // The OR exceeds 0xFF exactly when some character does, since a bit once set stays set: 0x41 |
    // 0x20AC is 0x20ED.
    for (char16_t c : value) all |= c;
    if (all > 0xFF) {
      // The search needs no end test, because the OR has shown that such a character exists.
      size_t i = 0;
      while (value[i] <= 0xFF) ++i;
      throw DatabaseError(Format("Field '%s' is binary: the character %d at %d is not a "
                                 "byte value",
                                 ToUtf8(name_), static_cast<int64_t>(value[i]),
                                 static_cast<int64_t>(i)));
    }
    bytes.resize(value.size());
    char* out = bytes.data();
    for (size_t i = 0; i < value.size(); ++i) out[i] = static_cast<char>(value[i]);
  } else {
    // The engine keeps the text of string fields as UTF-16 and converts the rest itself.
    owner_->Check(owner_->api_.set_text16(owner_->engine_, index_, value.data(), value.size()));
    // The text went to the engine as UTF-16 and scratch_ is empty, so the byte call below must not
    // run.
    return;
  }
#endif
  owner_->Check(owner_->api_.set_text(owner_->engine_, index_, bytes.data(), bytes.size()));
}

// --- ClientDataSet ------------------------------------------------------------------------

ClientDataSet::ClientDataSet() : api_(EngineApi()), engine_(api_.create()) {
  if (!engine_) throw std::bad_alloc();
  std::fill(std::begin(lookup_), std::end(lookup_), int16_t{-1});
}

ClientDataSet::~ClientDataSet() { api_.destroy(engine_); }

void ClientDataSet::RaiseEngineError() const { throw DBClientError(api_.error_message(engine_)); }

void ClientDataSet::CheckActive() const {
  if (!active_) throw DatabaseError("Cannot perform this operation on a closed dataset");
}

void ClientDataSet::Opened() {
  fields_.clear();
  std::fill(std::begin(lookup_), std::end(lookup_), int16_t{-1});
  const int32_t count = api_.field_count(engine_);
  fields_.reserve(count);
  for (int32_t i = 0; i < count; ++i) {
    TvDsFieldInfo info;
    Check(api_.field_info(engine_, i, &info));
    fields_.push_back(std::unique_ptr<Field>(new Field(
        this, i, FromUtf8({info.name, info.name_size}), static_cast<FieldType>(info.type))));
    int16_t& first = lookup_[LookupKey(fields_.back()->name_)];
    // The earliest field with a key keeps the slot, so the first of two equal names wins. An index
    // of 32767 or more is stored as 0: the search then starts at the first field, which takes
    // longer but finds the same one.
    if (first < 0) first = static_cast<int16_t>(i < INT16_MAX ? i : 0);
  }
  active_ = true;
}

// A record begun by Insert and not yet posted is cancelled, not saved. The Field objects are
// destroyed, so references obtained from FieldByName must not be used afterwards.
void ClientDataSet::Close() {
  api_.append_cancel(engine_);
  api_.clear(engine_);
  fields_.clear();
  std::fill(std::begin(lookup_), std::end(lookup_), int16_t{-1});
  active_ = false;
}

// Loading is what activates a dataset, so this succeeds only when there is nothing left to do.
void ClientDataSet::Open() {
  if (active_) return;
  throw DatabaseError(Format("Cannot open dataset '%s': it holds no data packet", ToUtf8(name_)));
}

void ClientDataSet::SetXMLData(StringView packet) {
  if (packet.empty()) {
    Close();
    return;
  }
#ifdef TOLVANE_8BIT
  Check(api_.load_packet(engine_, packet.data(), packet.size(), 1));
#else
  // UTF-16 text goes to the engine as it is, without a UTF-8 copy being made here.
  Check(api_.load_xml_text(engine_, packet.data(), packet.size()));
#endif
  Opened();
}

void ClientDataSet::LoadBytes(const char* data, size_t size, bool xml_only) {
  // Check throws on a refused packet, so the field list and the lookup are rebuilt only after the
  // engine has accepted the data.
  Check(api_.load_packet(engine_, data, size, xml_only ? 1 : 0));
  Opened();
}

void ClientDataSet::LoadFromStream(platform::Stream& stream) {
  const int64_t position = stream.Position();
  const int64_t size = stream.Size();
  if (size < 0) {
    // A stream that cannot seek (a pipe) is read to its end.
    platform::MemoryStream whole;
    whole.LoadFromStream(stream);
    LoadBytes(whole.Memory(), static_cast<size_t>(whole.Size()), false);
    return;
  }
  // A position at or past the end gives 0 rather than a negative count; size 100 at position 30
  // gives 70.
  const int64_t count = size > position ? size - position : 0;
  if (auto* memory = dynamic_cast<platform::CustomMemoryStream*>(&stream)) {
    // The packet is read in place: no copy of the stream's bytes.
    LoadBytes(memory->Memory() + position, static_cast<size_t>(count), false);
    // Leaves the stream where reading the bytes would have left it.
    stream.SetPosition(position + count);
    return;
  }
  // One read into a block of the engine's memory, which the engine takes over: a binary
  // table keeps its values where they lie in it instead of copying them out.
  const auto release = [this](void* block) { api_.release_block(block); };
  // Frees the block if the read below throws. Once release() has passed it to the engine, this
  // side no longer frees it, whatever status comes back.
  std::unique_ptr<void, decltype(release)> block(api_.allocate_block(static_cast<size_t>(count)),
                                                 release);
  if (!block) throw std::bad_alloc();
  stream.ReadBuffer(block.get(), count);
  Check(api_.load_packet_block(engine_, block.release(), static_cast<size_t>(count)));
  Opened();
}

void ClientDataSet::LoadFromFile(const std::string& file_name) {
  // Read as any stream of known size is, into a block the engine takes. (Huge pages for the
  // block were tried: right after the saves they cost a compaction that outweighed the page
  // faults they spared.)
  platform::FileStream file(file_name, platform::FileMode::kOpenRead);
  LoadFromStream(file);
}

namespace {

// Carries the descriptor through the engine's context pointer and brings a failed write's errno
// back, since the callback can return no more than a status.
struct FileWriter {
  int fd;
  int error = 0;

  static int Write(void* context, const void* data, size_t size) {
    auto* self = static_cast<FileWriter*>(context);
    const char* p = static_cast<const char*>(data);
    // A write may take fewer bytes than asked: of 10000 bytes, 4096 may go first and the loop then
    // offers the other 5904. An interrupted call is simply repeated.
    while (size > 0) {
      ssize_t n = ::write(self->fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        self->error = errno;
        return 1;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
  }
};

}  // namespace

void ClientDataSet::SaveToFile(const std::string& file_name, DataPacketFormat format) {
  CheckActive();
  const int32_t engine_format = format == DataPacketFormat::kBinary ? kTvDsFormatBinary
                                : format == DataPacketFormat::kXML  ? kTvDsFormatXml
                                                                    : kTvDsFormatXmlUtf8;
  platform::WriteFileReplacing(file_name, [&](platform::FileStream& file) {
    // The engine writes straight to the descriptor: its callback must not throw.
    FileWriter writer{file.Handle()};
    const int32_t status = api_.save_packet(engine_, engine_format, &FileWriter::Write, &writer);
    // Tested before the engine's status, because the writer knows the system's reason for the
    // failure. Throwing inside the callback keeps WriteFileReplacing from completing the
    // replacement.
    if (writer.error != 0) {
      throw platform::WriteError(Format("Cannot write file \"%s\". %s", file_name,
                                        platform::SystemErrorText(writer.error)));
    }
    if (status != kTvDsOk) RaiseEngineError();
  });
}

void ClientDataSet::SetLogChanges(bool on) {
  CheckActive();
  Check(api_.set_log_changes(engine_, on ? 1 : 0));
}

void ClientDataSet::Insert() {
  CheckActive();
  Check(api_.append_begin(engine_));
}

void ClientDataSet::Post() {
  CheckActive();
  Check(api_.append_post(engine_));
}

Field& ClientDataSet::FieldByName(StringView name) {
  const int16_t first = lookup_[LookupKey(name)];
  // A slot of -1 proves that no field has this key, so the name fails without a scan. Otherwise
  // the scan also passes fields with other keys, which the name comparison rejects.
  if (first >= 0) {
    for (size_t i = static_cast<size_t>(first); i < fields_.size(); ++i) {
      if (SameNameIgnoringCase(fields_[i]->name_, name)) return *fields_[i];
    }
  }
  throw DatabaseError(Format("Field '%s' not found", ToUtf8(name)));
}

int64_t ClientDataSet::RecordCount() const { return active_ ? api_.row_count(engine_) : 0; }

}  // namespace tolvane::dataset
