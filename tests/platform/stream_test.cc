// Streams: read-exactly and write-exactly with their errors, memory views, owning memory
// streams and files with the system's reason in their error texts.
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>

namespace TOLVANE_NAMESPACE::platform {
namespace {

namespace fs = std::filesystem;

// A stream that hands out at most `chunk` bytes per Read, like a pipe or a slow file.
class TrickleStream : public Stream {
 public:
  TrickleStream(std::string data, int64_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    // The smallest of the request, the chunk and the bytes left wins. Seek does not clamp, so a
    // position past the end makes the last term negative; the check below turns that into 0 before
    // the cast to size_t.
    const int64_t n = std::min({count, chunk_, static_cast<int64_t>(data_.size()) - position_});
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  // Accepts at most one byte and stores nothing, which forces a caller to repeat the call for the
  // rest.
  int64_t Write(const void*, int64_t count) override { return std::min<int64_t>(count, 1); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    position_ = origin == SeekOrigin::kBeginning ? offset
                : origin == SeekOrigin::kCurrent ? position_ + offset
                                                 : static_cast<int64_t>(data_.size()) + offset;
    return position_;
  }
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  int64_t chunk_;
  int64_t position_ = 0;
};

TEST(StreamTest, ReadBufferGetsEverythingOrThrowsReadError) {
  TrickleStream stream("0123456789", 3);
  char buffer[16] = {};
  // With a chunk of 3, seven bytes arrive as 3, 3 and 1, so ReadBuffer has to keep reading after a
  // short count.
  stream.ReadBuffer(buffer, 7);
  EXPECT_EQ(std::string(buffer, 7), "0123456");
  // Three bytes are left: asking for four is a short read.
  try {
    stream.ReadBuffer(buffer, 4);
    FAIL() << "no ReadError";
  } catch (const ReadError& error) {
    EXPECT_STREQ(error.what(), "Stream read error");
    EXPECT_STREQ(error.ClassName(), "ReadError");
  }
  // Position 10 is the end of the data, where a request for one byte would fail.
  stream.SetPosition(10);
  stream.ReadBuffer(buffer, 0);  // nothing asked, nothing wrong
}

TEST(StreamTest, WriteBufferThrowsWriteErrorWhenNothingMoves) {
  char bytes[4] = {1, 2, 3, 4};
  TrickleStream trickle("", 1);
  trickle.WriteBuffer(bytes, 4);  // one byte at a time is still the whole buffer
  // The view stands at position 0 with four bytes ahead of it, so the write is refused because it
  // is a view and not because room ran out.
  CustomMemoryStream view(bytes, 4);
  try {
    view.WriteBuffer("x", 1);
    FAIL() << "no WriteError";
  } catch (const WriteError& error) {
    EXPECT_STREQ(error.what(), "Stream write error");
    EXPECT_STREQ(error.ClassName(), "WriteError");
  }
}

TEST(StreamTest, MemoryViewReadsTheCallersBytesWithoutCopying) {
  const char text[] = "abcdef";
  CustomMemoryStream view(text, 6);
  // Pointers are compared here, not text: the view must return the caller's own address.
  EXPECT_EQ(view.Memory(), text);
  EXPECT_EQ(view.Size(), 6);
  char buffer[8] = {};
  EXPECT_EQ(view.Seek(-2, SeekOrigin::kEnd), 4);
  // Eight bytes are asked for, but from position 4 of 6 there are two left. Read reports the short
  // count and does not throw, unlike ReadBuffer.
  EXPECT_EQ(view.Read(buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(view.Read(buffer, 8), 0);
  // From position 6 this would lead to -94; the result is clamped to the start.
  EXPECT_EQ(view.Seek(-100, SeekOrigin::kCurrent), 0);
}

TEST(StreamTest, MemoryStreamGrowsZeroFillsGapsAndCopiesStreams) {
  MemoryStream stream;
  stream.WriteBuffer("ab", 2);
  // The position may lie past the end, here 5 with a size of 2. The write then extends the stream
  // to 6 bytes, and bytes 2 to 4 must read as zero. The comparison below passes explicit lengths
  // because of those zeros.
  stream.SetPosition(5);
  stream.WriteBuffer("z", 1);
  ASSERT_EQ(stream.Size(), 6);
  EXPECT_EQ(std::string(stream.Memory(), 6), std::string("ab\0\0\0z", 6));
  // Many small writes: the content stays exact across every regrowth.
  std::string expected(stream.Memory(), 6);
  for (int i = 0; i < 100'000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    stream.WriteBuffer(&c, 1);
    expected += c;
  }
  EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())), expected);

  TrickleStream source("from a trickle", 4);
  MemoryStream copy;
  // The old 26 bytes are longer than the 14 that replace them, so a load that overwrote without
  // shrinking would leave a visible rest. The source delivers its text as 4, 4, 4 and 2 bytes.
  copy.WriteBuffer("old content that is longer", 26);
  copy.LoadFromStream(source);
  EXPECT_EQ(copy.Position(), 0);
  EXPECT_EQ(std::string(copy.Memory(), static_cast<size_t>(copy.Size())), "from a trickle");
  copy.Clear();
  EXPECT_EQ(copy.Size(), 0);
}

TEST(StreamTest, ImpossibleSizesFailAsOutOfMemory) {
  MemoryStream stream;
  EXPECT_THROW(stream.SetSize(std::numeric_limits<int64_t>::max()), std::bad_alloc);
  // Position 10 plus the largest int64_t does not fit in an int64_t, so the new end has to be
  // checked without letting the sum overflow. The size of 0 afterwards shows that neither the
  // failed calls nor the move of the position grew the stream.
  stream.SetPosition(10);
  EXPECT_THROW(stream.Write("x", std::numeric_limits<int64_t>::max()), std::bad_alloc);
  EXPECT_EQ(stream.Size(), 0);
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes that run at the same time; TearDown removes the
    // folder, so the next test starts with an empty one.
    folder_ = fs::temp_directory_path() / ("tolvane-stream-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const char* name) { return (folder_ / name).string(); }
  fs::path folder_;
};

TEST_F(FileStreamTest, SaveAndLoadRoundTrip) {
  std::string bytes(300'000, '\0');
  // The factor 7 is odd, so a block of 256 bytes contains each byte value once, including zero and
  // line breaks. The term i / 256 shifts the pattern from block to block, so that neighbouring
  // blocks differ and a repeated or skipped one shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  MemoryStream out;
  out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  out.SaveToFile(Path("data.bin"));

  MemoryStream in;
  in.LoadFromFile(Path("data.bin"));
  EXPECT_EQ(std::string(in.Memory(), static_cast<size_t>(in.Size())), bytes);

  FileStream file(Path("data.bin"), FileMode::kOpenRead);
  EXPECT_EQ(file.Size(), static_cast<int64_t>(bytes.size()));
  char tail[4];
  file.Seek(-4, SeekOrigin::kEnd);
  file.ReadBuffer(tail, 4);
  EXPECT_EQ(std::string(tail, 4), bytes.substr(bytes.size() - 4));
  // The previous read ended exactly at the end of the file, so even one byte more is a short read.
  EXPECT_THROW(file.ReadBuffer(tail, 1), ReadError);
}

TEST_F(FileStreamTest, ErrorsNameTheFileAndTheSystemsReason) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // last case uses it as if it were a folder.
  std::ofstream(Path("plain")) << "x";
  struct Case {
    const char* desc;
    std::string file_name;
    FileMode mode;
    const char* class_name;
    std::string message;
  } const kCases[] = {
      {"missing file", Path("missing.sml"), FileMode::kOpenRead, "FileOpenError",
       "Cannot open file \"" + Path("missing.sml") + "\". No such file or directory"},
      {"file name with percent signs", Path("100%s%d%%.sml"), FileMode::kOpenReadWrite,
       "FileOpenError",
       "Cannot open file \"" + Path("100%s%d%%.sml") + "\". No such file or directory"},
      {"missing folder", Path("no/such/folder.cds"), FileMode::kCreate, "FileCreateError",
       "Cannot create file \"" + Path("no/such/folder.cds") + "\". No such file or directory"},
      {"under a plain file", Path("plain/x"), FileMode::kCreate, "FileCreateError",
       "Cannot create file \"" + Path("plain/x") + "\". Not a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    try {
      FileStream file(c.file_name, c.mode);
      // ADD_FAILURE records the failure and goes on to the next case, where FAIL would return from
      // the test. The catch takes the base class, so ClassName has to tell a failed open from a
      // failed create.
      ADD_FAILURE() << "opened";
    } catch (const FileStreamError& error) {
      EXPECT_STREQ(error.ClassName(), c.class_name);
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

TEST_F(FileStreamTest, FolderIsNotReadAsAFile) {
  // On Linux a plain read-only open of a folder succeeds and only reading it fails. The test still
  // expects an open error with the file's name, not a read error or an empty stream.
  fs::create_directories(folder_ / "marks.sml");
  MemoryStream stream;
  try {
    stream.LoadFromFile(Path("marks.sml"));
    FAIL() << "a folder loaded as a file";
  } catch (const FileOpenError& error) {
    EXPECT_EQ(error.what(), "Cannot open file \"" + Path("marks.sml") + "\". Is a directory");
  }
}

// Both ways of writing beside the target: an unnamed temporary file, and the one fixed
// temporary name that file systems without O_TMPFILE get.
TEST_F(FileStreamTest, ReplacingWriteKeepsTheOldFileUntilItIsComplete) {
  const std::string target = Path("target.xml");
  const std::string temp = TemporaryFileName(target);
  // Counts what the folder holds. A result of 1 below means that the target is there and no
  // temporary file is left beside it.
  auto entries = [&] {
    return std::distance(fs::directory_iterator(folder_), fs::directory_iterator());
  };
#ifdef O_TMPFILE
  // The flag being defined does not mean that the file system supports it, so support is probed at
  // run time, in the folder that the writes will use.
  const int probe = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  const bool has_unnamed = probe >= 0;
  if (probe >= 0) ::close(probe);
#else
  const bool has_unnamed = false;
#endif
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "fixed temporary name");
    SetUnnamedTemporaryFiles(unnamed);
    // Switches the setting back at the end of each round, also when an exception leaves the loop,
    // so that later tests do not inherit the fixed-name path.
    struct Restore {
      ~Restore() { SetUnnamedTemporaryFiles(true); }
    } restore;
    // Written anew in each round, because the round before ended with "new" in the target.
    std::ofstream(target) << "old";
    // A write that fails part-way: the target is untouched and no temporary file remains.
    EXPECT_THROW(WriteFileReplacing(target,
                                    [&](Stream& file) {
                                      file.WriteBuffer("new, half", 9);
                                      // The path taken shows while the file is written.
                                      EXPECT_EQ(fs::exists(temp), !(unnamed && has_unnamed));
                                      throw WriteError("Stream write error");
                                    }),
                 WriteError);
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
    // The partial nine bytes are gone on both paths, although the exception came out of the
    // callback in the middle of the write.
    EXPECT_EQ(entries(), 1);
    // A complete write replaces it, also over a temporary file that a killed save left.
    std::ofstream(temp) << "left by a killed save";
    WriteFileReplacing(target, [](Stream& file) { file.WriteBuffer("new", 3); });
    std::ifstream replaced(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new");
    // The leftover must be gone too, whether the fixed-name path used it up or the unnamed path
    // had no need of it.
    EXPECT_EQ(entries(), 1);
    // A target that cannot be created is named in the error, not the temporary file.
    try {
      // The callback writes nothing, since the error has to come from creating the file in a
      // folder that does not exist.
      WriteFileReplacing(Path("no/such/folder.xml"), [](Stream&) {});
      ADD_FAILURE() << "created";
    } catch (const FileCreateError& error) {
      EXPECT_EQ(error.what(), "Cannot create file \"" + Path("no/such/folder.xml") +
                                  "\". No such file or directory");
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
