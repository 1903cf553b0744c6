# Which headers a library may include. A package's headers are included as
# "pkg/file.h"; the library's include folder, in the build tree, holds one
# link named after the package that points at the package's source folder,
# and nothing else. Linking a library carries its folder along, so a source
# finds the headers of its own package and of the packages it links, and an
# include of any other (one of a layer above, or of a package it does not
# link) is not found and fails to build.
#
# pelwin_package_includes(<target> <scope> <source root> <package>), where
# the package is the folder under <source root>/src, "ui" or "source/proxy".
function(pelwin_package_includes target scope root name)
  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${dir}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${root}/src/${name} ${dir}/${name} SYMBOLIC)
  target_include_directories(${target} ${scope} ${dir})
endfunction()
