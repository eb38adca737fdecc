# What the device tests need beyond the shared test support: the Vorbis
# encoder for the audio tests' fixtures, and test builds of the browser plug-in
# library "libzeplugin.so" (a recording one and one without its entry point,
# each in a folder of its own) for the browser tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
file(GLOB _audio_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../devices/audio/*_test.cpp)
foreach(_src ${_audio_tests})
  get_filename_component(_name ${_src} NAME_WE)
  if(TARGET t_devices_audio_${_name})
    target_link_libraries(t_devices_audio_${_name} PRIVATE PkgConfig::ZV_VORBISENC)
  endif()
endforeach()

foreach(_variant full noentry)
  add_library(zv_zeplugin_${_variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/zeplugin/TestZePlugin.cpp)
  set_target_properties(zv_zeplugin_${_variant} PROPERTIES OUTPUT_NAME zeplugin PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/zeplugin/${_variant})
  target_include_directories(zv_zeplugin_${_variant} PRIVATE ${CMAKE_SOURCE_DIR}/devices)
  target_link_libraries(zv_zeplugin_${_variant} PRIVATE ${CMAKE_DL_LIBS})
endforeach()
target_compile_definitions(zv_zeplugin_full PRIVATE ZV_PLUGIN_WITH_ENTRY=1)

file(GLOB _browser_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../devices/browser/*_test.cpp)
foreach(_src ${_browser_tests})
  get_filename_component(_name ${_src} NAME_WE)
  if(TARGET t_devices_browser_${_name})
    add_dependencies(t_devices_browser_${_name} zv_zeplugin_full zv_zeplugin_noentry)
    target_compile_definitions(t_devices_browser_${_name} PRIVATE
      ZV_ZEPLUGIN_DIR="${CMAKE_BINARY_DIR}/tests/zeplugin")
  endif()
endforeach()
