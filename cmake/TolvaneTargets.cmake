# The libraries as a user names them: one target per library and one for all of them.
# They exist in the build tree (tolvane::tokenizer ...) and, installed, in the package
# that find_package(tolvane) loads.
#   tolvane::tokenizer   the tokenizer family: text layer, reader, SAX, writer, pooled DOM
#   tolvane::compactxml  the compact XML document
#   tolvane::dataset     the client dataset component (it opens libtolvane_dsengine.so)
#   tolvane::platform    streams, exceptions and string conversions they all share
#   tolvane::tolvane     all of the above
set(TOLVANE_PUBLIC_TARGETS "" CACHE INTERNAL "")

function(tolvane_public_target export_name)
  set(target tolvane_public_${export_name})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${ARGN})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  add_library(tolvane::${export_name} ALIAS ${target})
  set(TOLVANE_PUBLIC_TARGETS ${TOLVANE_PUBLIC_TARGETS} ${target} CACHE INTERNAL "")
endfunction()

tolvane_public_target(platform tolvane_platform)
tolvane_public_target(tokenizer tolvane_pdom tolvane_reader tolvane_text tolvane_platform)
tolvane_public_target(compactxml tolvane_compactxml tolvane_platform)
tolvane_public_target(dataset tolvane_dataset tolvane_platform)
tolvane_public_target(tolvane tolvane_public_tokenizer tolvane_public_compactxml
                      tolvane_public_dataset)

# A program linked against an installed copy finds that copy's engine through its RUNPATH
# (the dataset component opens the engine by name when it is not beside the program).
target_link_options(tolvane_dataset INTERFACE
  "$<INSTALL_INTERFACE:LINKER:-rpath,$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}>")
