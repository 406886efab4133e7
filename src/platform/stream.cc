#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/file_system.h"
#include "platform/format.h"

namespace tolvane::platform {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

// --- Stream ------------------------------------------------------------------------

int64_t Stream::Size() {
  int64_t position = Seek(0, SeekOrigin::kCurrent);
  int64_t size = Seek(0, SeekOrigin::kEnd);
  Seek(position, SeekOrigin::kBeginning);
  return size;
}

void Stream::SetSize(int64_t) { throw StreamError("Stream cannot change its size"); }

void Stream::ReadBuffer(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  // Files and pipes may deliver less than asked before their end; only a read that gets
  // nothing at all means the data is short.
  while (count > 0) {
    int64_t n = Read(out, count);
    if (n <= 0) throw ReadError("Stream read error");
    out += n;
    count -= n;
  }
}

void Stream::WriteBuffer(const void* buffer, int64_t count) {
  const char* in = static_cast<const char*>(buffer);
  while (count > 0) {
    int64_t n = Write(in, count);
    if (n <= 0) throw WriteError("Stream write error");
    in += n;
    count -= n;
  }
}

int64_t Stream::CopyFrom(Stream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  constexpr int64_t kChunk = 1 << 16;
  char buffer[kChunk];
  while (count > 0) {
    int64_t n = std::min(count, kChunk);
    source.ReadBuffer(buffer, n);
    WriteBuffer(buffer, n);
    count -= n;
  }
  return total;
}

// --- CustomMemoryStream ----------------------------------------------------------------

int64_t CustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t CustomMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t CustomMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::kBeginning: position_ = offset; break;
    case SeekOrigin::kCurrent: position_ += offset; break;
    case SeekOrigin::kEnd: position_ = size_ + offset; break;
  }
  if (position_ < 0) position_ = 0;
  return position_;
}

// --- MemoryStream --------------------------------------------------------------------

MemoryStream::~MemoryStream() { std::free(memory_); }

void MemoryStream::SetCapacity(int64_t capacity) {
  if (capacity == capacity_) return;
  if (capacity <= 0) {
    std::free(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    return;
  }
  void* grown = std::realloc(memory_, static_cast<size_t>(capacity));
  if (!grown) throw std::bad_alloc();
  memory_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void MemoryStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  if (size > capacity_) {
    // A size no allocation can hold (a length read from a damaged file, a size reported
    // for something that is not a regular file) fails here, before the rounding below
    // would overflow.
    constexpr int64_t kLargest = std::numeric_limits<int64_t>::max() / 4;
    if (size > kLargest) throw std::bad_alloc();
    // Grow geometrically so that many small writes stay linear in total.
    int64_t capacity = std::max<int64_t>(size, std::min(kLargest, capacity_ + capacity_ / 2));
    SetCapacity((capacity + 0xFFF) & ~int64_t{0xFFF});
  }
  size_ = size;
  if (position_ > size_) position_ = size_;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  if (count > std::numeric_limits<int64_t>::max() - position_) throw std::bad_alloc();
  int64_t end = position_ + count;
  if (end > size_) {
    int64_t old_size = size_;
    int64_t position = position_;
    SetSize(end);
    // A write past the end fills the gap with zeros, not with leftover bytes.
    if (position > old_size) std::memset(memory_ + old_size, 0, position - old_size);
    position_ = position;
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void MemoryStream::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

void MemoryStream::LoadFromStream(Stream& source) {
  source.SetPosition(0);
  int64_t count = source.Size();
  SetSize(count);
  if (count != 0) source.ReadBuffer(memory_, count);
  position_ = 0;
}

void MemoryStream::LoadFromFile(const std::string& file_name) {
  FileStream file(file_name, FileMode::kOpenRead);
  LoadFromStream(file);
}

void MemoryStream::SaveToStream(Stream& target) {
  if (size_ != 0) target.WriteBuffer(memory_, size_);
}

void MemoryStream::SaveToFile(const std::string& file_name) {
  WriteFileReplacing(file_name, [this](Stream& file) { SaveToStream(file); });
}

// --- FileStream ------------------------------------------------------------------------

FileStream::FileStream(const std::string& file_name, FileMode mode) : file_name_(file_name) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kOpenRead: flags |= O_RDONLY; break;
    case FileMode::kOpenReadWrite: flags |= O_RDWR; break;
    case FileMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  do {
    fd_ = ::open(file_name.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  // A folder opens for reading like a file but has no bytes to give and reports a size
  // of its own invention; refuse it here with the reason the system gives for writing.
  struct stat status;
  if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    errno = EISDIR;
  }
  if (fd_ < 0) {
    std::string reason = SystemErrorText(errno);
    if (mode == FileMode::kCreate) {
      throw FileCreateError(Format("Cannot create file \"%s\". %s", file_name, reason));
    }
    throw FileOpenError(Format("Cannot open file \"%s\". %s", file_name, reason));
  }
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::write(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

void FileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw StreamError(Format("Cannot set the size of \"%s\". %s", file_name_,
                             SystemErrorText(errno)));
  }
  if (Position() > size) SetPosition(size);
}

void WriteFileReplacing(const std::string& file_name, const std::function<void(Stream&)>& write) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = file_name + ".~" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  std::unique_ptr<FileStream> file;
  try {
    file = std::make_unique<FileStream>(temp, FileMode::kCreate);
  } catch (const FileCreateError& e) {
    // The message names the temporary file; the caller asked for the target.
    const std::string prefix = "Cannot create file \"" + temp + "\". ";
    const std::string message = e.what();
    const std::string reason =
        message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
    throw FileCreateError(Format("Cannot create file \"%s\". %s", file_name, reason));
  }
  try {
    write(*file);
    file.reset();
    RenameFile(temp, file_name);
  } catch (...) {
    file.reset();
    RemoveFile(temp);
    throw;
  }
}

}  // namespace tolvane::platform
