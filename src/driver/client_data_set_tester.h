// The client dataset run: the marks packet loaded from text and from the stream, saved in
// the three packet formats into ./tmp/ and the binary copy loaded back, one timed line
// each, in three groups.
#pragma once

#include "driver/report_console.h"
#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

// The output folder as the report prints it (this platform's spelling of .\tmp\).
inline constexpr char kDataSetOutputFolder[] = "./tmp/";

// Writes the seven lines and the two empty lines between the groups; leaves tmp.cds,
// tmp.sml and tmp.utf8.sml in the output folder. Any error of the dataset or the file
// system raises out of the run after the lines printed so far.
void TestClientDataSet(platform::Stream& stream, Timer& timer, Console& console);

}  // namespace tolvane::driver
