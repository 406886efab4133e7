# Finds the peer parsers of tolvane-compare. Sets COMPARE_PEER_LIBS and
# COMPARE_PEER_INCLUDES when all are there, else COMPARE_MISSING_TEXT names the missing
# ones with their Debian packages. Included by bench/compare and by the tests of the
# readers, so both agree on what a peer is.
set(compare_missing "")

find_package(EXPAT QUIET)
if(NOT TARGET EXPAT::EXPAT)
  list(APPEND compare_missing "expat (libexpat1-dev)")
endif()

find_package(LibXml2 QUIET)
if(NOT TARGET LibXml2::LibXml2)
  list(APPEND compare_missing "libxml2 (libxml2-dev)")
endif()

find_package(pugixml CONFIG QUIET)
if(TARGET pugixml::pugixml)
  set(compare_pugixml pugixml::pugixml)
elseif(TARGET pugixml)
  set(compare_pugixml pugixml)
else()
  list(APPEND compare_missing "pugixml (libpugixml-dev)")
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TINYXML2 QUIET IMPORTED_TARGET GLOBAL tinyxml2)
endif()
if(NOT TARGET PkgConfig::TINYXML2)
  list(APPEND compare_missing "tinyxml2 (libtinyxml2-dev)")
endif()

find_path(RAPIDXML_INCLUDE_DIR rapidxml/rapidxml.hpp)
if(NOT RAPIDXML_INCLUDE_DIR)
  list(APPEND compare_missing "RapidXML (librapidxml-dev)")
endif()

list(JOIN compare_missing ", " COMPARE_MISSING_TEXT)
if(compare_missing)
  set(COMPARE_PEER_LIBS "")
else()
  set(COMPARE_PEER_LIBS EXPAT::EXPAT LibXml2::LibXml2 ${compare_pugixml} PkgConfig::TINYXML2)
  set(COMPARE_PEER_INCLUDES ${RAPIDXML_INCLUDE_DIR})
endif()

# Links our libraries that are built into target and tells tolvane_readers.cc which
# they are (TOLVANE_COMPARE_HAS_COMPACTXML and so on).
function(tolvane_compare_link_ours target)
  foreach(lib tolvane_compactxml tolvane_reader tolvane_pdom tolvane_dataset tolvane_driver)
    if(TARGET ${lib})
      string(TOUPPER ${lib} lib_upper)
      string(REPLACE "TOLVANE_" "" lib_upper ${lib_upper})
      target_link_libraries(${target} PRIVATE ${lib})
      target_compile_definitions(${target} PRIVATE TOLVANE_COMPARE_HAS_${lib_upper}=1)
    endif()
  endforeach()
endfunction()
