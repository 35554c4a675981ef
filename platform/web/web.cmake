# The browser page (configured with emcmake): the engine as the native build
# compiles it, on one thread, with the page backend in place of SDL2 and the
# terminal, and without libpng and giflib. Included by the top CMakeLists.
# The engine's status exits and out-of-memory report travel as exceptions.
add_compile_options(-fexceptions)

add_library(polyspin_platform STATIC
  platform/machine.cpp
  platform/dos_keys.cpp
  platform/view_geometry.cpp
  platform/web/web_backend.cpp
  platform/web/signals_unavailable.cpp
)
target_include_directories(polyspin_platform PUBLIC ${PROJECT_SOURCE_DIR})
# Files written whole or not at all, as natively (the page's own saves go
# through the browser's download instead).
add_library(polyspin_output STATIC platform/output/output_file.cpp)
target_include_directories(polyspin_output PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(polyspin_platform PUBLIC polyspin_output)

add_library(polyspin_capture STATIC
  platform/capture/screenshot.cpp
  platform/web/capture_unavailable.cpp
)
target_link_libraries(polyspin_capture PUBLIC polyspin_platform polyspin_output)
# The page backend is part of polyspin_platform here; the program links the
# backend choice under the native build's name.
add_library(polyspin_backend INTERFACE)
target_link_libraries(polyspin_backend INTERFACE polyspin_platform)

add_subdirectory(fixed)
# One thread: the page's build has no threads (no pthreads in this
# emscripten build).
set(POLYSPIN_NO_THREADS ON)
add_subdirectory(parallel)
add_subdirectory(display)
add_subdirectory(geom)
add_subdirectory(scene)
add_subdirectory(formats)
add_subdirectory(app)

# The page's HTML and script, with the PNG and GIF encoders bundled in
# (web/node_modules from `npm ci` in web/).
set(POLYSPIN_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(POLYSPIN_WEB_SHELL ${CMAKE_BINARY_DIR}/shell.html)
add_custom_command(
  OUTPUT ${POLYSPIN_WEB_SHELL}
  COMMAND node ${POLYSPIN_WEB_DIR}/bundle.mjs ${POLYSPIN_WEB_SHELL}
  DEPENDS ${POLYSPIN_WEB_DIR}/bundle.mjs ${POLYSPIN_WEB_DIR}/page.html ${POLYSPIN_WEB_DIR}/page.js
          ${POLYSPIN_WEB_DIR}/package-lock.json
  COMMENT "Bundling the page's script")
add_custom_target(polyspin_web_shell DEPENDS ${POLYSPIN_WEB_SHELL})

add_executable(polyspin_page platform/web/web_main.cpp)
add_dependencies(polyspin_page polyspin_web_shell)
set_target_properties(polyspin_page PROPERTIES
  OUTPUT_NAME polyspin SUFFIX .html RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${POLYSPIN_WEB_SHELL})
target_link_libraries(polyspin_page PRIVATE polyspin_app)
set(samples "")
foreach(name cube sphere torus pawn)
  list(APPEND samples "SHELL:--embed-file ${PROJECT_SOURCE_DIR}/samples/${name}.asc@/samples/${name}.asc")
endforeach()
target_link_options(polyspin_page PRIVATE
  -O3 -fexceptions
  -sASYNCIFY -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -sENVIRONMENT=web -sMINIFY_HTML=0
  -sEXPORTED_FUNCTIONS=_main,_polyspin_run -sEXPORTED_RUNTIME_METHODS=ccall,FS
  "SHELL:--shell-file ${POLYSPIN_WEB_SHELL}" ${samples})

