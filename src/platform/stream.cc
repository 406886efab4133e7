#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/file_system.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::platform {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

// --- Stream ------------------------------------------------------------------------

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

MemoryStream::~MemoryStream() { std::free(data_); }

void MemoryStream::SetCapacity(int64_t capacity) {
  if (capacity == capacity_) return;
  if (capacity <= 0) {
    std::free(data_);
    SetData(nullptr);
    capacity_ = 0;
    return;
  }
  void* grown = std::realloc(data_, static_cast<size_t>(capacity));
  if (!grown) throw std::bad_alloc();
  SetData(static_cast<char*>(grown));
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
    if (position > old_size) std::memset(data_ + old_size, 0, position - old_size);
    position_ = position;
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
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
  if (count < 0) {
    // A source that cannot seek (a pipe, a FIFO) has no size to ask for: it is read to its
    // end, into a second block, so that a failing read leaves this stream as it was.
    MemoryStream whole;
    constexpr int64_t kChunk = 1 << 16;
    for (;;) {
      whole.SetCapacity(std::max(whole.Capacity(), whole.size_ + kChunk));
      const int64_t n = source.Read(whole.data_ + whole.size_, kChunk);
      if (n <= 0) break;
      whole.size_ += n;
    }
    char* const data = data_;
    SetData(whole.data_);
    whole.SetData(data);
    std::swap(size_, whole.size_);
    std::swap(capacity_, whole.capacity_);
    position_ = 0;
    return;
  }
  SetSize(count);
  if (count != 0) source.ReadBuffer(data_, count);
  position_ = 0;
}

void MemoryStream::LoadFromFile(const std::string& file_name) {
  FileStream file(file_name, FileMode::kOpenRead);
  LoadFromStream(file);
}

void MemoryStream::SaveToStream(Stream& target) const {
  if (size_ != 0) target.WriteBuffer(data_, size_);
}

void MemoryStream::SaveToFile(const std::string& file_name) const {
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
  if (n < 0) {
    throw ReadError(Format("Cannot read file \"%s\". %s", file_name_, SystemErrorText(errno)));
  }
  return n;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::write(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    throw WriteError(Format("Cannot write file \"%s\". %s", file_name_, SystemErrorText(errno)));
  }
  return n;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t FileStream::Position() const {
  const off_t result = ::lseek(fd_, 0, SEEK_CUR);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t FileStream::Size() const {
  // The end is asked of the system by a seek there and back: the file's offset is the
  // system's, not a member of this object, and stands where it stood afterwards.
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  ::lseek(fd_, position, SEEK_SET);
  return size < 0 ? -1 : static_cast<int64_t>(size);
}

void FileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    throw StreamError(Format("Cannot set the size of \"%s\". %s", file_name_,
                             SystemErrorText(errno)));
  }
  if (Position() > size) SetPosition(size);
}

std::string TemporaryFileName(const std::string& file_name) { return file_name + ".~tmp"; }

namespace {

std::string FolderOf(const std::string& file_name) {
  const size_t slash = file_name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file_name.substr(0, slash);
}

std::atomic<bool> unnamed_temporary_files{true};

// An unnamed file in the target's folder, or -1 where the file system has none.
int OpenUnnamed(const std::string& file_name) {
#ifdef O_TMPFILE
  if (!unnamed_temporary_files.load(std::memory_order_relaxed)) return -1;
  int fd;
  do {
    fd = ::open(FolderOf(file_name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)file_name;
  return -1;
#endif
}

// Gives the unnamed file a name. linkat refuses a name that exists, so a temporary name
// left by a process killed right here is removed first.
bool LinkUnnamed(int fd, const std::string& name) {
  ::unlink(name.c_str());
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc only a privileged process may link by descriptor.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

[[noreturn]] void ThrowCannotCreate(const std::string& file_name, int error_number) {
  throw FileCreateError(
      Format("Cannot create file \"%s\". %s", file_name, SystemErrorText(error_number)));
}

}  // namespace

void SetUnnamedTemporaryFiles(bool allowed) {
  unnamed_temporary_files.store(allowed, std::memory_order_relaxed);
}

void WriteFileReplacing(const std::string& file_name,
                        const std::function<void(FileStream&)>& write) {
  const std::string temp = TemporaryFileName(file_name);
  int fd = OpenUnnamed(file_name);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    do {
      fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowCannotCreate(file_name, errno);
  }
  // Errors name the target: the temporary file is the saver's business, not the caller's.
  FileStream file(fd, file_name);
  bool named = !unnamed;
  try {
    write(file);
    if (unnamed && !(named = LinkUnnamed(fd, temp))) {
      // No way to name it here: copy what was written to the fixed temporary name.
      const int error_number = errno;
      int copy_fd;
      do {
        copy_fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      } while (copy_fd < 0 && errno == EINTR);
      if (copy_fd < 0) ThrowCannotCreate(file_name, error_number);
      named = true;
      FileStream copy(copy_fd, file_name);
      copy.CopyFrom(file, 0);
    }
    RenameFile(temp, file_name);
  } catch (...) {
    if (named) RemoveFile(temp);
    throw;
  }
}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tolvane::platform
