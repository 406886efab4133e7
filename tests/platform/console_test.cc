// The console: every write checked, a read that returns at once at end of input.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

// Points a standard descriptor somewhere else for the life of the object.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) { ::dup2(target, fd); }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

TEST(ConsoleTest, WriteLineAddsTheLineBreak) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    Redirect out(STDOUT_FILENO, p[1]);
    WriteLine("first");
    WriteLine();
    WriteLine("100% \"done\"");
  }
  ::close(p[1]);
  char buffer[64];
  const ssize_t n = ::read(p[0], buffer, sizeof buffer);
  ::close(p[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "first\n\n100% \"done\"\n");
}

TEST(ConsoleTest, FailedWriteThrowsInOutError) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Redirect out(STDOUT_FILENO, full);
  ::close(full);
  try {
    WriteLine("lost");
    FAIL() << "no InOutError";
  } catch (const InOutError& error) {
    EXPECT_STREQ(error.ClassName(), "InOutError");
    EXPECT_STREQ(error.what(), "I/O error: No space left on device");
  }
}

TEST(ConsoleTest, ReadLineGivesLinesThenReturnsAtOnceAtEndOfInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "ab\n\ncd", 6), 6);
  ::close(p[1]);
  Redirect in(STDIN_FILENO, p[0]);
  ::close(p[0]);
  std::string line;
  EXPECT_TRUE(ReadLine(&line));
  EXPECT_EQ(line, "ab");
  EXPECT_TRUE(ReadLine(&line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(ReadLine(&line));  // the last line has no line break
  EXPECT_EQ(line, "cd");
  EXPECT_FALSE(ReadLine(&line));
  EXPECT_FALSE(ReadLine());
}

}  // namespace
}  // namespace tolvane::platform
