# orvel_plugin(TARGET FOLDER): what every player's plug-in of Orvel needs. The plug-in exports only
# the entries its player looks for by name, not the engine it links in; it leaves no symbol
# undefined (but in sanitized trees, where it takes the sanitizer's runtime from the program that
# loads it); and the module it loads by default, orvel.so, is copied beside it into FOLDER, the
# plug-in's own folder in the build tree, so that a player pointed there finds both as installed.
function(orvel_plugin target folder)
  target_compile_options(${target} PRIVATE -fvisibility=hidden)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT ORVEL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:orvel>
                             ${folder}/orvel.so)
  add_dependencies(${target} orvel)
endfunction()
