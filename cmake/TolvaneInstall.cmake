# Installs the libraries, their headers, pkg-config files and a CMake package so that
# another project can find_package(tolvane) and link tolvane::tolvane, tolvane::tokenizer,
# tolvane::compactxml or tolvane::dataset (see cmake/TolvaneTargets.cmake).
include(CMakePackageConfigHelpers)

# What is installed is the libraries' public surface: the benchmark driver is a program,
# not a library, and its headers and archive stay in the build tree.
set(TOLVANE_INSTALLED_LIBRARIES ${TOLVANE_LIBRARIES})
list(REMOVE_ITEM TOLVANE_INSTALLED_LIBRARIES tolvane_driver)

if(TOLVANE_INSTALLED_LIBRARIES)
  install(TARGETS ${TOLVANE_INSTALLED_LIBRARIES} ${TOLVANE_PUBLIC_TARGETS} EXPORT tolvaneTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The public headers (<tolvane/tokenizer.h> ...) and the library headers they include.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tolvane/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane FILES_MATCHING PATTERN "*.h")
  install(FILES ${PROJECT_BINARY_DIR}/include/tolvane/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane)
  foreach(dir platform tokenizer compactxml dataset)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir}/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane/${dir}
            FILES_MATCHING PATTERN "*.h" PATTERN "engine" EXCLUDE)
  endforeach()
  # Of the engine, only the interface the component talks through.
  install(FILES ${PROJECT_SOURCE_DIR}/src/dataset/engine/engine_abi.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane/dataset/engine)

  # pkg-config, one package per library; the prefix is found from the file's own place.
  set(TOLVANE_PC_DIR ${PROJECT_BINARY_DIR}/pkgconfig)
  set(TOLVANE_DL_FLAG "")
  if(CMAKE_DL_LIBS)
    set(TOLVANE_DL_FLAG "-l${CMAKE_DL_LIBS}")
  endif()
  set(pc_head "prefix=\${pcfiledir}/../..\nlibdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\nincludedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n\n")
  set(pc_cflags "Cflags: -I\${includedir} -I\${includedir}/tolvane\n")
  function(tolvane_pkg_config name description requires libs)
    file(WRITE ${TOLVANE_PC_DIR}/${name}.pc
         "${pc_head}Name: ${name}\nDescription: ${description} (C++20)\n"
         "Version: ${PROJECT_VERSION}\nRequires: ${requires}\n${pc_cflags}Libs: ${libs}\n")
  endfunction()
  tolvane_pkg_config(tolvane-platform "tolvane streams, exceptions and string conversions" ""
                     "-L\${libdir} -ltolvane_platform ${TOLVANE_DL_FLAG}")
  tolvane_pkg_config(tolvane-tokenizer "tolvane tokenizer family: SAX, XML writer, pooled DOM"
                     "tolvane-platform" "-L\${libdir} -ltolvane_pdom -ltolvane_reader -ltolvane_text")
  tolvane_pkg_config(tolvane-compactxml "tolvane compact XML document" "tolvane-platform"
                     "-L\${libdir} -ltolvane_compactxml")
  tolvane_pkg_config(tolvane-dataset "tolvane client dataset" "tolvane-platform"
                     "-L\${libdir} -ltolvane_dataset -Wl,-rpath,\${libdir}")
  tolvane_pkg_config(tolvane "tolvane XML libraries and client dataset"
                     "tolvane-tokenizer tolvane-compactxml tolvane-dataset" "")
  install(DIRECTORY ${TOLVANE_PC_DIR}/ DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/tolvane-xml.1)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tolvane-xml.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  install(EXPORT tolvaneTargets NAMESPACE tolvane::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvane)
  file(WRITE ${CMAKE_BINARY_DIR}/tolvaneConfig.cmake.in
       "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/tolvaneTargets.cmake\")\n")
  configure_package_config_file(${CMAKE_BINARY_DIR}/tolvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/tolvaneConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvane)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/tolvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/tolvaneConfig.cmake
                ${CMAKE_BINARY_DIR}/tolvaneConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tolvane)
endif()
