# lumeno_asio: standalone Asio as every file of the project that uses it must see it. Asio is
# header-only and decides parts of its own make-up while it is included; two files that decide
# differently and are linked into one program share one copy of each inline function, made for
# only one of them. So every setting that could differ is fixed here, for every user:
# - operator new for handler memory: it picks std::aligned_alloc instead when a standard
#   header came before its own, and the two frees do not mix;
# - with MinGW's POSIX threads, pthreads for its own threads (the timer thread of its Windows
#   event loop): it takes Windows threads instead when no header defining _POSIX_THREADS came
#   first, and a thread made as one kind and joined as the other corrupts the heap.
find_package(Threads REQUIRED)
add_library(lumeno_asio INTERFACE)
target_compile_definitions(lumeno_asio INTERFACE
    ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(MINGW AND CMAKE_USE_PTHREADS_INIT)
  target_compile_definitions(lumeno_asio INTERFACE ASIO_HAS_PTHREADS=1)
endif()
target_link_libraries(lumeno_asio INTERFACE Threads::Threads)
if(WIN32)
  # Asio's sockets: Winsock, and AcceptEx from mswsock.
  target_link_libraries(lumeno_asio INTERFACE ws2_32 mswsock)
endif()
if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
  # Windows has no system copy: the folder holding asio.hpp is found in vcpkg's asio port (with
  # vcpkg's toolchain file) or named by -DLUMENO_ASIO_INCLUDE_DIR=<download>/include. The cross
  # toolchain brings its own.
  find_path(LUMENO_ASIO_INCLUDE_DIR asio.hpp DOC "The folder holding standalone Asio's asio.hpp")
  if(NOT LUMENO_ASIO_INCLUDE_DIR)
    message(FATAL_ERROR "asio.hpp not found: set LUMENO_ASIO_INCLUDE_DIR to standalone Asio's include folder")
  endif()
  target_include_directories(lumeno_asio SYSTEM INTERFACE "${LUMENO_ASIO_INCLUDE_DIR}")
endif()
