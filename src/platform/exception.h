// The exception base of the whole project. Every error that the program reports carries a
// UTF-8 message and its class name; the driver prints "ClassName(): what()".
#pragma once

#include <stdexcept>
#include <string>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

}  // namespace tolvane::platform

// Declares an exception class in the current namespace:
//   TOLVANE_EXCEPTION(ReadError, StreamError);
// Base may be qualified (platform::Exception), so the constructor is spelled out rather
// than inherited.
#define TOLVANE_EXCEPTION(Name, Base)                                      \
  class Name : public Base {                                              \
   public:                                                                \
    explicit Name(const std::string& message) : Base(message) {}          \
    const char* ClassName() const noexcept override { return #Name; }     \
  }

namespace TOLVANE_NAMESPACE::platform {

TOLVANE_EXCEPTION(InOutError, Exception);
// A failed system call; the message holds the system's reason text.
TOLVANE_EXCEPTION(OSError, Exception);
// An index outside a list or table ("List index out of range.").
TOLVANE_EXCEPTION(ListIndexError, Exception);

}  // namespace tolvane::platform
