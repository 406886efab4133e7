#include "driver/client_data_set_tester.h"

#include <string>

#include "dataset/client_data_set.h"
#include "driver/elapsed.h"
#include "platform/code_pages.h"
#include "platform/file_system.h"

namespace TOLVANE_NAMESPACE::driver {

using dataset::ClientDataSet;
using dataset::DataPacketFormat;

namespace {

// One save, timed with the file name composed inside the interval.
void TimedSave(ClientDataSet& cds, Timer& timer, Console& console, const char* file,
               DataPacketFormat format, const char* line) {
  const Seconds t = TimeRun(timer, [&] {
    cds.SaveToFile(std::string(kDataSetOutputFolder) + file, format);
  });
  console.WriteLine(FormatReportLine(line, kDataSetOutputFolder, t));
}

}  // namespace

void TestClientDataSet(platform::Stream& stream, Timer& timer, Console& console) {
  ClientDataSet cds;
  cds.SetName(TOLVANE_DS_TEXT("Test"));
  cds.DisableControls();

  // The text load, split into reading the bytes and handing them to the dataset.
  stream.SetPosition(0);
  std::string bytes;
  int64_t a0 = timer.GetCounter();
  bytes.resize(static_cast<size_t>(stream.Size()));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  int64_t a1 = timer.GetCounter();
  const double read = static_cast<double>(ElapsedSince(timer, a0, a1).Value());

#ifndef TOLVANE_8BIT
  // Declared before the interval and released with the bytes: the widening and the
  // assignment are timed, freeing the wide copy is not.
  std::u16string wide;
#endif
  int64_t b0 = timer.GetCounter();
#ifdef TOLVANE_8BIT
  cds.SetXMLData(bytes);
#else
  wide = platform::MultiByteToWide(platform::SystemDefaultCodePage(), bytes);
  cds.SetXMLData(wide);
#endif
  int64_t b1 = timer.GetCounter();
  const double assign = static_cast<double>(ElapsedSince(timer, b0, b1).Value());
  console.WriteLine(FormatReportLine(
      "DataSet SetXML: %.8f sec. (%.8f + %.8f)",
      Seconds(static_cast<long double>(read) + static_cast<long double>(assign)), Seconds(read),
      Seconds(assign)));

  // Swapped out, not assigned: assigning an empty string keeps the old block.
  std::string().swap(bytes);
#ifndef TOLVANE_8BIT
  std::u16string().swap(wide);
#endif
  cds.SetXMLData({});

  stream.SetPosition(0);
  const Seconds load = TimeRun(timer, [&] { cds.LoadFromStream(stream); });
  console.WriteLine(FormatReportLine("DataSet LoadFromStream: %.8f sec.", load));
  console.WriteLine();

  // A folder that cannot be made shows up as the first failing save.
  try {
    platform::ForceDirectories(kDataSetOutputFolder);
  } catch (const platform::Exception&) {
  }
  TimedSave(cds, timer, console, "tmp.cds", DataPacketFormat::kBinary,
            "DataSet SaveToFile %stmp.cds: %.8f sec.");
  TimedSave(cds, timer, console, "tmp.sml", DataPacketFormat::kXML,
            "DataSet SaveToFile %stmp.sml: %.8f sec.");
  TimedSave(cds, timer, console, "tmp.utf8.sml", DataPacketFormat::kXMLUTF8,
            "DataSet SaveToFile %stmp.utf8.sml: %.8f sec.");
  console.WriteLine();

  cds.SetXMLData({});
  const Seconds reload = TimeRun(timer, [&] {
    cds.LoadFromFile(std::string(kDataSetOutputFolder) + "tmp.cds");
  });
  console.WriteLine(FormatReportLine("DataSet LoadFromFile %stmp.cds: %.8f sec.",
                                       kDataSetOutputFolder, reload));
}

}  // namespace tolvane::driver
