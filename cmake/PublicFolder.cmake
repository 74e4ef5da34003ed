# qorb_public_folder(TARGET PATH): the target's users include its headers as
# "PATH/name.h" (PATH the current source folder's path from the repository
# root) through a folder of the build tree that holds PATH alone, a link to
# this source folder. Making the repository root the include folder instead
# would let them reach every other folder's headers too, and what a target
# really depends on would no longer show in what it links.
function(qorb_public_folder target path)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/include-${target})
  get_filename_component(parent ${folder}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/${path} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${folder})
endfunction()
