# The embedding models: the ONNX Runtime layer, the device benchmark and the
# audio model, plus measuring a whole file into the store, which is the first
# store code that needs a model.
# Included from src/core/CMakeLists.txt; adds to the core library and its tests.

# ONNX Runtime comes unpacked from its npm package by scripts/install-deps.sh;
# header and library must be of the same release, so both are taken from there.
set(TOLVAR_ORT_ROOT ${PROJECT_SOURCE_DIR}/third_party/onnxruntime)
if(NOT TARGET onnxruntime::onnxruntime)
  if(NOT EXISTS ${TOLVAR_ORT_ROOT}/include/onnxruntime_c_api.h OR
     NOT EXISTS ${TOLVAR_ORT_ROOT}/lib/libonnxruntime.so.1)
    message(FATAL_ERROR "ONNX Runtime is missing from ${TOLVAR_ORT_ROOT}: run scripts/install-deps.sh")
  endif()
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${TOLVAR_ORT_ROOT}/lib/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${TOLVAR_ORT_ROOT}/include)
endif()

target_sources(tolvar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_benchmark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../store/measure_file.cpp
)
# Every program that links the core library gets the library's folder as its
# RUNPATH from CMake, so the tests and the app run from the build tree.
target_link_libraries(tolvar_core PRIVATE onnxruntime::onnxruntime tolvar_platform_tokenizer)

target_sources(core_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_benchmark_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../store/measure_file_test.cpp
)
