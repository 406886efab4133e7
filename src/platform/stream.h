// Seekable byte streams: the abstract Stream, a view over memory the caller owns
// (CustomMemoryStream), an owning growable memory stream and a POSIX file stream.
// Read/Write move what they can and return the count; ReadBuffer/WriteBuffer move
// exactly the count or throw ReadError/WriteError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::platform {

TOLVANE_EXCEPTION(StreamError, Exception);
TOLVANE_EXCEPTION(ReadError, StreamError);    // "Stream read error"
TOLVANE_EXCEPTION(WriteError, StreamError);   // "Stream write error"
TOLVANE_EXCEPTION(FileStreamError, StreamError);
TOLVANE_EXCEPTION(FileOpenError, FileStreamError);    // "Cannot open file \"%s\". %s"
TOLVANE_EXCEPTION(FileCreateError, FileStreamError);  // "Cannot create file \"%s\". %s"

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class Stream {
 public:
  virtual ~Stream() = default;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // The two questions answered without moving anything, so that they can be asked of a
  // const stream: what Seek(0, kCurrent) and a seek to the end would report (-1 for what
  // cannot tell, a pipe).
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  virtual void SetSize(int64_t size);

  void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBeginning); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source (all of it from position 0 when count is 0).
  int64_t CopyFrom(Stream& source, int64_t count);
};

// A read-only stream over memory owned by someone else, which it never changes. Writing
// is not supported (returns 0).
class CustomMemoryStream : public Stream {
 public:
  CustomMemoryStream() = default;
  CustomMemoryStream(const void* memory, int64_t size) { SetPointer(memory, size); }

  // The view and position 0.
  void SetPointer(const void* memory, int64_t size) {
    memory_ = static_cast<const char*>(memory);
    size_ = size;
    position_ = 0;
  }
  const char* Memory() const { return memory_; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return size_; }

 protected:
  const char* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// An owning memory stream that grows on write. Its bytes may be changed in place through
// the mutable Memory().
class MemoryStream : public CustomMemoryStream {
 public:
  MemoryStream() = default;
  ~MemoryStream() override;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  // The block is this stream's own: a view over other memory would be freed with it.
  void SetPointer(const void* memory, int64_t size) = delete;

  char* Memory() { return data_; }
  const char* Memory() const { return data_; }

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;
  int64_t Capacity() const { return capacity_; }
  void SetCapacity(int64_t capacity);
  void Clear();

  // Replaces the content with the whole source stream (from position 0) or file;
  // the position is 0 afterwards.
  void LoadFromStream(Stream& source);
  void LoadFromFile(const std::string& file_name);
  void SaveToStream(Stream& target) const;
  void SaveToFile(const std::string& file_name) const;

 private:
  // The owned block, the same memory as the read view memory_ but writable.
  void SetData(char* data) {
    data_ = data;
    memory_ = data;
  }

  char* data_ = nullptr;
  int64_t capacity_ = 0;
};

enum class FileMode {
  kOpenRead,       // existing file, read only; others may read and write it
  kOpenReadWrite,  // existing file, read and write
  kCreate,         // created or truncated, read and write
};

// Read and Write throw ReadError/WriteError with the file's name and the system's reason
// ("Cannot read file \"%s\". %s") when the system refuses; Size is -1 for what cannot
// seek (a pipe, a FIFO), which the loaders then read to its end.
class FileStream : public Stream {
 public:
  FileStream(const std::string& file_name, FileMode mode);
  // Takes over an open descriptor; file_name is the name its errors carry.
  FileStream(int fd, const std::string& file_name) : file_name_(file_name), fd_(fd) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Position() const override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return file_name_; }
  int Handle() const { return fd_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

// The system's reason text for an errno value.
std::string SystemErrorText(int error_number);

// Writes file_name through a temporary file beside it, which replaces the target only
// once write has returned: a write that fails (a full disk) leaves an existing target as
// it was and no temporary file behind. A target that cannot be created is reported by its
// own name ("Cannot create file \"%s\". %s"), and so is a write the system refuses.
// The temporary file has no name while it is written (O_TMPFILE) where the file system
// allows it, and then one fixed name per target (TemporaryFileName), so a process killed
// in the middle of a save leaves the old or the new file whole and at most that one
// temporary file, which the next save of the same target replaces.
void WriteFileReplacing(const std::string& file_name,
                        const std::function<void(FileStream&)>& write);
std::string TemporaryFileName(const std::string& file_name);
// Whether WriteFileReplacing may use an unnamed temporary file (on by default). The tests
// turn it off to drive the fixed-name path that file systems without O_TMPFILE take.
void SetUnnamedTemporaryFiles(bool allowed);

// Every program of the project calls this first: a closed pipe (SIGPIPE) and a file-size
// limit (SIGXFSZ) then fail the write with EPIPE or EFBIG, which becomes an error with the
// system's reason, instead of a signal that ends the program without a word.
void IgnoreWriteSignals();

}  // namespace tolvane::platform
