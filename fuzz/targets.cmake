# The fuzz targets: one entry point each, its libraries and its dictionary. Included by
# fuzz/CMakeLists.txt, which builds them for libFuzzer, and by tests/robustness, which
# builds them with a replay main so that CTest runs every corpus file in the sanitizer
# build. Each includer defines tolvane_fuzz_target(NAME SOURCES ... LIBS ... [DICT file]);
# a target whose libraries are not part of this build is left out. Seed inputs live in
# fuzz/corpus/NAME/.
set(TOLVANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

tolvane_fuzz_target(encodings
  SOURCES encodings_fuzzer.cc
  LIBS tolvane_text)
tolvane_fuzz_target(compact
  SOURCES compact_fuzzer.cc
  LIBS tolvane_compactxml
  DICT xml.dict)
tolvane_fuzz_target(xml_reader
  SOURCES xml_reader_fuzzer.cc
  LIBS tolvane_reader
  DICT xml.dict)
tolvane_fuzz_target(sax
  SOURCES sax_fuzzer.cc
  LIBS tolvane_reader
  DICT xml.dict)
tolvane_fuzz_target(pdom
  SOURCES pdom_fuzzer.cc
  LIBS tolvane_pdom
  DICT xml.dict)
tolvane_fuzz_target(xpath
  SOURCES xpath_fuzzer.cc
  LIBS tolvane_pdom)
tolvane_fuzz_target(dataset_xml
  SOURCES dataset_xml_fuzzer.cc dataset_compare.cc
  LIBS tolvane_dsengine_static
  DICT xml.dict)
tolvane_fuzz_target(dataset_binary
  SOURCES dataset_binary_fuzzer.cc dataset_compare.cc
  LIBS tolvane_dsengine_static)
tolvane_fuzz_target(writer
  SOURCES writer_fuzzer.cc
  LIBS tolvane_pdom)
tolvane_fuzz_target(indent
  SOURCES indent_fuzzer.cc
  LIBS tolvane_pdom tolvane_compactxml
  DICT xml.dict)
tolvane_fuzz_target(edit_sequence
  SOURCES edit_sequence_fuzzer.cc dataset_compare.cc
  LIBS tolvane_pdom tolvane_compactxml tolvane_dsengine_static)
tolvane_fuzz_target(simd_paths
  SOURCES simd_paths_fuzzer.cc
  LIBS tolvane_platform)
