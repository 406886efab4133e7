#include "driver/main_sequence.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "driver/elapsed.h"
#include "driver/select_timer.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::driver {

namespace {

// The readable C++ name of an exception that is not one of ours (std::bad_alloc ...).
std::string TypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

void WriteToStandardError(const std::string& text) {
  std::string line = text + "\n";
  const char* data = line.data();
  size_t size = line.size();
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void ReportError(Console& console, const std::string& class_name, const char* message) {
  const std::string line = class_name + ": " + message;
  try {
    console.WriteLine(line);
  } catch (const platform::Exception&) {
    // The report's own channel is gone (closed pipe, full disk): say it where it can still
    // be seen rather than lose it.
    WriteToStandardError(line);
  }
  console.ReadLine();
}

}  // namespace

int RunMainSequence(const MainSequenceSetup& setup) {
  Console& console = *setup.console;
  // Held to the end of the program, after the stream is gone.
  std::unique_ptr<Timer> timer;
  try {
    const std::string file_name = kDataFileName;
    {
      platform::MemoryStream stream;
      SelectTimer(timer, *setup.timer_system, console);
      const int64_t first = timer->GetCounter();
      stream.LoadFromFile(file_name);
      const int64_t second = timer->GetCounter();
      const Seconds load_time = ElapsedSince(*timer, first, second);
      console.WriteLine(
          FormatReportLine("File \"%s\" loaded to memory at %.8f sec.", file_name, load_time));
      console.WriteLine();
      setup.run_groups(stream, *timer, console);
    }
    console.WriteLine("Finished. Press ENTER to exit...");
    console.ReadLine();
  } catch (const platform::Exception& error) {
    ReportError(console, error.ClassName(), error.what());
  } catch (const std::exception& error) {
    ReportError(console, TypeName(error), error.what());
  }
  return 0;
}

}  // namespace tolvane::driver
