add_executable(bench_cpu_streaming ${CMAKE_CURRENT_LIST_DIR}/bench_cpu_streaming.cpp ${CMAKE_CURRENT_LIST_DIR}/AppBenchRig.h)
target_link_libraries(bench_cpu_streaming PRIVATE tbapp tbsim Qt6::Test benchmark::benchmark tb_warnings)
set_target_properties(bench_cpu_streaming PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/bench_soak.cpp ${CMAKE_CURRENT_LIST_DIR}/AppBenchRig.h)
target_link_libraries(bench_soak PRIVATE tbapp tbsim Qt6::Test benchmark::benchmark tb_warnings)
set_target_properties(bench_soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
