// tolvane: all three libraries (CMake target tolvane::tolvane). Each header says the
// contract of its library: tolvane/tokenizer.h, tolvane/compactxml.h, tolvane/dataset.h,
// and tolvane/platform.h for the exceptions, streams and string conversions they share.
#pragma once

#include "tolvane/compactxml.h"
#include "tolvane/dataset.h"
#include "tolvane/platform.h"
#include "tolvane/tokenizer.h"
