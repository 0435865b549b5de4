# The build's settings: every cache option of the project, set with -D<NAME>=<value> when
# configuring (docs/settings.md describes each), and the product's fixed names. The Windows
# cross toolchain's own settings are in cmake/mingw-w64-x86_64.cmake.

# What the program starts with.
set(LUMENO_DEFAULT_ADDRESS "192.168.1.100" CACHE STRING
    "The controller's default address, the address box's start value")
set(LUMENO_FACTORY_PASSWORD "pelix" CACHE STRING
    "The controller's factory password: the password box's start value and the simulator's default")

# How the build is made.
option(LUMENO_WERROR "Treat compiler warnings as errors" OFF)
option(LUMENO_BUILD_BENCHMARKS "Build the benchmarks (needs Google Benchmark and libcurl)" OFF)
option(LUMENO_SANITIZE "Build with AddressSanitizer (leak checking included) and UBSan" OFF)
option(LUMENO_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
option(LUMENO_HARDENING "Compile and link the Linux programs with Debian's hardening flags" ON)

# How long the long tests run: the counts are test arguments, so that a slow machine can run
# fewer; the test command runs the full figures.
set(LUMENO_FUZZ_SECONDS 30 CACHE STRING "How long the test suite runs each fuzz target")
set(LUMENO_SOAK_EXCHANGES 10000 CACHE STRING "Sequential exchanges in the soak")
set(LUMENO_SOAK_CONNECTS 1000 CACHE STRING "Connects through the window in the soak")

# The screenshot that software centres show. AppStream takes screenshots by web address only;
# the default names the picture docs/window.png under a reserved domain (".invalid") that says
# it is not published yet. Whoever publishes the picture sets the real address here.
set(LUMENO_SCREENSHOT_URL "https://lumeno.invalid/opener-http/window.png" CACHE STRING
    "The https address of the window's screenshot, named by the AppStream metainfo")
# The project's web page and its bug tracker, as software centres link them. Like the
# screenshot, the defaults lie under ".invalid" until the project is published.
set(LUMENO_HOMEPAGE_URL "https://lumeno.invalid/opener-http/" CACHE STRING
    "The https address of the project's home page (metainfo, Debian package)")
set(LUMENO_BUGTRACKER_URL "https://lumeno.invalid/opener-http/issues" CACHE STRING
    "The https address where users report bugs (metainfo)")
# Whom an administrator contacts about the installed program (the Windows uninstall entry's
# Contact); none by default.
set(LUMENO_SUPPORT_CONTACT "" CACHE STRING
    "A contact for support, shown in the Windows uninstall entry (empty: none)")

# The product's fixed names. The application id names the desktop entry, the metainfo and the
# icons (data/), and start-up gives it to Qt as the desktop file name.
set(LUMENO_APP_ID "org.lumeno.OpenerHTTP")
# The package's name, also the name of the documentation directory it installs.
set(LUMENO_PACKAGE_NAME "lumeno-opener-http")
# The day of the release named by the project's version: the metainfo and the package's
# changelog carry it.
set(LUMENO_RELEASE_DATE "2026-12-21")
