# Imported targets for every outside library, so folders link by name only.
find_package(PkgConfig REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Multimedia Test)
find_package(Threads REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
    libavformat libavcodec libavdevice libavutil libswscale libswresample)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(VMIME REQUIRED IMPORTED_TARGET vmime)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# mbed TLS 2.28 ships neither a pkg-config file nor a CMake package.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/aes.h REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(Deps::mbedtls INTERFACE IMPORTED)
target_include_directories(Deps::mbedtls INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(Deps::mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})

foreach(dep JSONCPP FFMPEG LIBZIP ZLIB JPEG XLSXWRITER VMIME X11 XCB)
    string(TOLOWER ${dep} name)
    add_library(Deps::${name} ALIAS PkgConfig::${dep})
endforeach()
