// tolvane: the client dataset - an in-memory table filled from a data packet (XML text,
// an XML or binary file or stream) or row by row, and saved in three packet formats.
// CMake target tolvane::dataset, pkg-config package tolvane-dataset.
//
// The engine
//   The data lives in a dataset engine, the shared library libtolvane_dsengine.so, which
//   the component opens on first use, in this order:
//     1. libtolvane_dsengine.so in the folder of the running program's executable;
//     2. the dynamic loader's search for that name: LD_LIBRARY_PATH, the program's RUNPATH,
//        the system's library folders.
//   The installed programs carry the RUNPATH $ORIGIN/../lib (the engine's install folder
//   seen from bin/), and a program linked against an installed copy through
//   find_package(tolvane) or pkg-config gets the RUNPATH of that copy's lib folder, so
//   neither needs LD_LIBRARY_PATH. A missing or unusable engine throws
//   dataset::EngineLoadError.
//
// Strings: dataset::String is std::u16string (field names and values); TOLVANE_DS_TEXT("x")
//   makes a literal of that type. Utf8ToUtf16 (tolvane/platform.h) converts packet text.
//
// Errors: exceptions, all deriving from dataset::DatabaseError (itself a
//   platform::Exception): a malformed packet, a field that is not found ("Field 'x' not
//   found" from FieldByName, which ignores case), a value that does not fit its field, a
//   call on a closed dataset. File errors are FileOpenError / FileCreateError.
//
// Use: SetXMLData(packet) or LoadFromFile/LoadFromStream (the format is recognised from
//   the first bytes) opens the dataset with the packet's fields and rows. Insert() starts a
//   row, FieldByName(name).SetAs...(value) fills it, Post() stores it. SaveToFile(name,
//   DataPacketFormat::kBinary / kXML / kXMLUTF8) writes through a temporary file, so a
//   failed save leaves an existing file as it was. The Field& that FieldByName returns
//   belongs to the dataset and lives until it is closed or reloaded.
#pragma once

#include "dataset/client_data_set.h"
#include "dataset/engine_library.h"
#include "tolvane/platform.h"
