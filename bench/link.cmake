# Receive-path throughput of the device link.
add_executable(bench_receive ${CMAKE_CURRENT_LIST_DIR}/bench_receive.cpp)
target_link_libraries(bench_receive PRIVATE tblink benchmark::benchmark tb_warnings)
set_target_properties(bench_receive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
