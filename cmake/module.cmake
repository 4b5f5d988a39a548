# The module: orvel_core, a static library of the four subsystems that the tests link directly,
# and the plugin itself, `orvel.so` / `orvel.dll`, which exports QueryModule and nothing else.

set(orvel_core_sources
  colour/conversions.cpp
  colour/gain_cycler.cpp
  colour/hue_wheel.cpp
  colour/random_state.cpp
  frame/colour_animation.cpp
  frame/exact_trig.cpp
  frame/fast_trig.cpp
  frame/render_frame.cpp
  frame/render_frame_fast.cpp
  frame/render_path.cpp
  raster/cpu_features.cpp
  raster/glow_sprites.cpp
  raster/kernels_c.cpp
  raster/raster.cpp
  raster/stamp.cpp
)
add_library(orvel_core STATIC ${orvel_core_sources})
set(orvel_cores orvel_core)

if(EMSCRIPTEN)
  # WebAssembly: orvel_core has the SIMD kernels (the wasm-simd path) and orvel_core_scalar, for
  # browsers without SIMD, has none. Emscripten reports its processor as x86, so this comes first.
  add_library(orvel_core_scalar STATIC ${orvel_core_sources})
  list(APPEND orvel_cores orvel_core_scalar)
  target_sources(orvel_core PRIVATE raster/kernels_wasm_simd.cpp frame/fast_trig_wasm_simd.cpp)
  set_source_files_properties(raster/kernels_wasm_simd.cpp frame/fast_trig_wasm_simd.cpp
                              PROPERTIES COMPILE_OPTIONS "-msimd128")
  target_compile_definitions(orvel_core PUBLIC ORVEL_WASM_SIMD_KERNELS=1)
# The SSE2 and AVX2 kernels, on x86 only. These files alone are built with the wider
# instruction sets; the code that asks the CPU what it has, and everything else, is not.
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  target_sources(orvel_core PRIVATE raster/kernels_sse2.cpp raster/kernels_avx2.cpp
                                    frame/fast_trig_avx2.cpp)
  set_source_files_properties(raster/kernels_sse2.cpp PROPERTIES COMPILE_OPTIONS "-msse2")
  set_source_files_properties(raster/kernels_avx2.cpp frame/fast_trig_avx2.cpp
                              PROPERTIES COMPILE_OPTIONS "-mavx2")
  target_compile_definitions(orvel_core PUBLIC ORVEL_X86_KERNELS=1)
endif()
foreach(core IN LISTS orvel_cores)
  target_include_directories(${core} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${core} PUBLIC orvel_exact_maths PRIVATE orvel_warnings)
  target_compile_options(${core} PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden
                                         -fvisibility-inlines-hidden)
endforeach()

# The WebAssembly builds link the module into web/'s programs instead.
if(EMSCRIPTEN)
  return()
endif()

add_library(orvel MODULE module/module.cpp)
target_link_libraries(orvel PRIVATE orvel_core orvel_warnings)
target_compile_options(orvel PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden
                                     -fvisibility-inlines-hidden)
set_target_properties(orvel PROPERTIES PREFIX "" OUTPUT_NAME orvel
                                       LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
if(WIN32)
  # Linked statically (libgcc, libstdc++, winpthread) so that the DLL imports only KERNEL32.dll
  # and msvcrt.dll; the .def file names its one export.
  target_sources(orvel PRIVATE ${PROJECT_SOURCE_DIR}/module/orvel.def)
  target_link_options(orvel PRIVATE -static -static-libgcc -static-libstdc++
                                    -Wl,--exclude-all-symbols)
else()
  target_link_options(orvel PRIVATE -static-libgcc -static-libstdc++ -Wl,-z,relro,-z,now
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/module/exports.map)
  # A sanitized module takes the sanitizer runtime from the program that loads it, so its
  # sanitizer symbols stay undefined until then.
  if(NOT ORVEL_SANITIZE)
    target_link_options(orvel PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET orvel APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/module/exports.map)
endif()
