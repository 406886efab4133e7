# Installs the libraries, their headers and a CMake package so that another project can
# find_package(tolvane) and link tolvane::tolvane_text and friends.
include(CMakePackageConfigHelpers)

if(TOLVANE_LIBRARIES)
  install(TARGETS ${TOLVANE_LIBRARIES} EXPORT tolvaneTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvane
          FILES_MATCHING PATTERN "*.h")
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
