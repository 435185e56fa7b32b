# Tests of the setup-side code in the cross trees. They are Windows programs;
# ctest runs them under Wine (CMAKE_CROSSCOMPILING_EMULATOR). Each Wine start
# costs about a second, so the cases are grouped into one doctest program per
# tree, plus a helper program that the tests start as a child.

set(SETUP_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests/setup)
set(SETUPKIT_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests/setupkit)
set(UNINSTALL_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests/uninstall)
set(SETUP_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/test-payloads)

# The helper, and a copy of it whose setup description is malformed.
foreach(variant setup_helper setup_helper_badcfg)
  add_executable(${variant} ${SETUP_TESTS_DIR}/helper/helper.cpp ${SETUP_TESTS_DIR}/parentprocess.cpp)
  target_include_directories(${variant} PRIVATE ${SETUP_TESTS_DIR})
  target_link_libraries(${variant} PRIVATE setupcommon)
  if(MIROVIA_TARGET STREQUAL "uninstall")
    target_compile_definitions(${variant} PRIVATE MIROVIA_HELPER_UNINSTALL)
  endif()
endforeach()
mirovia_setup_resources(setup_helper CONFIG ${SETUP_TESTS_DIR}/data/description.json)
mirovia_setup_resources(setup_helper_badcfg CONFIG ${SETUP_TESTS_DIR}/data/bad_description.json)

set(_cases
  ${SETUP_TESTS_DIR}/main.cpp
  ${SETUP_TESTS_DIR}/testutil.cpp
  ${SETUPKIT_TESTS_DIR}/description/description_cases.cpp
  ${SETUPKIT_TESTS_DIR}/system/pathutil_cases.cpp
  ${SETUPKIT_TESTS_DIR}/description/resource_cases.cpp
  ${SETUPKIT_TESTS_DIR}/system/process_cases.cpp
  ${SETUPKIT_TESTS_DIR}/system/reparse_cases.cpp
  ${SETUPKIT_TESTS_DIR}/system/programrights_cases.cpp
  ${SETUPKIT_TESTS_DIR}/skin/skin_cases.cpp
  ${SETUPKIT_TESTS_DIR}/skin/skinwin_cases.cpp)

if(MIROVIA_TARGET STREQUAL "installer")
  set(_test setup_tests)
  # Payloads are made with 7zz from a tree that carries a real Windows program.
  set(_payloads tree.7z tree.slt nodirs.7z nodirs.slt empty.7z truncated.7z corrupt.7z badheader.7z hostile.7z)
  list(TRANSFORM _payloads PREPEND ${SETUP_PAYLOAD_DIR}/ OUTPUT_VARIABLE _payload_files)
  add_custom_command(
    OUTPUT ${_payload_files}
    COMMAND bash ${SETUP_TESTS_DIR}/make-payloads.sh ${SETUP_PAYLOAD_DIR} $<TARGET_FILE:setup_helper>
    DEPENDS ${SETUP_TESTS_DIR}/make-payloads.sh setup_helper
    COMMENT "Building 7z test payloads with 7zz"
    VERBATIM)
  add_custom_target(setup_test_payloads DEPENDS ${_payload_files})

  add_executable(${_test} ${_cases} ${SETUP_TESTS_DIR}/extract/extract_cases.cpp
    ${SETUPKIT_TESTS_DIR}/system/shell_cases.cpp ${SETUPKIT_TESTS_DIR}/system/dllsearch_cases.cpp
    ${SETUP_TESTS_DIR}/startup/options_cases.cpp ${SETUP_TESTS_DIR}/install/installrules_cases.cpp
    ${SETUP_TESTS_DIR}/hardware/hardware_cases.cpp ${SETUP_TESTS_DIR}/install/installtask_cases.cpp
    ${SETUP_TESTS_DIR}/extract/extractlog_cases.cpp ${SETUP_TESTS_DIR}/download/downloadrules_cases.cpp
    ${SETUP_TESTS_DIR}/download/downloader_cases.cpp ${SETUP_TESTS_DIR}/download/downloadwindow_cases.cpp
    ${SETUP_TESTS_DIR}/hardware/hardwarewin_cases.cpp ${SETUP_TESTS_DIR}/window/mainwindow_cases.cpp)
  target_link_libraries(${_test} PRIVATE setupinstall)
  # Runs the hardware check in a process of its own for the debugger-output test.
  add_executable(hardware_probe ${SETUP_TESTS_DIR}/hardware/hardwareprobe.cpp
    ${CMAKE_SOURCE_DIR}/setup/hardware/hardwarecheck_win.cpp ${CMAKE_SOURCE_DIR}/setup/hardware/hardwarerules.cpp)
  target_include_directories(hardware_probe PRIVATE ${CMAKE_SOURCE_DIR}/setup)
  target_link_libraries(hardware_probe PRIVATE setupcommon ole32 uuid)
  # A DLL left beside a program, to show that the setup program does not load it.
  add_library(planted_dll SHARED ${SETUP_TESTS_DIR}/installer/planted.cpp)
  set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
  target_link_options(planted_dll PRIVATE -Wl,--kill-at -static-libgcc)
  add_dependencies(${_test} setup_test_payloads installer_standin installer_fakepython hardware_probe planted_dll)
  target_compile_definitions(${_test} PRIVATE MIROVIA_PAYLOAD_DIR="${SETUP_PAYLOAD_DIR}")

  set(_res_args CONFIG ${SETUP_TESTS_DIR}/data/description.json FILES ${SETUP_PAYLOAD_DIR}/tree.7z)
  # A small icon and PNG, drawn at build time, prove that those resource kinds build.
  find_program(MIROVIA_CONVERT convert)
  if(MIROVIA_CONVERT)
    set(_img ${CMAKE_BINARY_DIR}/test-images)
    add_custom_command(
      OUTPUT ${_img}/test.ico ${_img}/test.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_img}
      COMMAND ${MIROVIA_CONVERT} -size 32x32 "xc:#2060ff" ${_img}/test.ico
      COMMAND ${MIROVIA_CONVERT} -size 8x8 "xc:#ff8000" ${_img}/test.png
      VERBATIM)
    add_custom_target(setup_test_images DEPENDS ${_img}/test.ico ${_img}/test.png)
    add_dependencies(${_test} setup_test_images)
    list(APPEND _res_args ICON ${_img}/test.ico PNGS IDR_PNG_TEST=${_img}/test.png)
    target_compile_definitions(${_test} PRIVATE MIROVIA_TEST_ICON)
  else()
    list(APPEND _res_args PNGS)
  endif()
  mirovia_skin_images(${_test} installer _skin_pngs)
  mirovia_setup_resources(${_test} ${_res_args} ${_skin_pngs})
else()
  set(_test uninstall_tests)
  add_executable(${_test} ${_cases} ${UNINSTALL_TESTS_DIR}/uninstallrules_cases.cpp
    ${UNINSTALL_TESTS_DIR}/uninstalltask_cases.cpp ${UNINSTALL_TESTS_DIR}/uninstallprogress_cases.cpp
    ${UNINSTALL_TESTS_DIR}/uninstallwindow_cases.cpp)
  target_link_libraries(${_test} PRIVATE uninstallcore)
  add_dependencies(${_test} uninstall)
  # Planted beside a copy of the uninstaller under the names of DLLs it uses.
  add_library(planted_dll SHARED ${UNINSTALL_TESTS_DIR}/planted/planted.cpp)
  set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
  target_link_options(planted_dll PRIVATE -static)
  add_dependencies(${_test} planted_dll)
  target_compile_definitions(${_test} PRIVATE MIROVIA_UNINSTALL_TREE)
  mirovia_skin_images(${_test} uninstall _skin_pngs)
  # The uninstaller asks for administrator rights; its test program carries
  # the same manifest to prove that it builds in and starts under Wine.
  mirovia_setup_resources(${_test} CONFIG ${SETUP_TESTS_DIR}/data/description.json ADMIN
    ICON ${_skin_pngs_ICON} PNGS ${_skin_pngs})
endif()

target_link_libraries(${_test} PRIVATE setup_thirdparty_headers setupskin)
# mingw's win32 thread model has no std::mutex; the tests run on one thread.
target_compile_definitions(${_test} PRIVATE DOCTEST_CONFIG_NO_MULTITHREADING)
target_include_directories(${_test} PRIVATE ${SETUP_TESTS_DIR})
target_compile_definitions(${_test} PRIVATE MIROVIA_TEST_DATA_DIR="${SETUP_TESTS_DIR}/data"
  MIROVIA_SHIPPED_DESCRIPTION="${CMAKE_SOURCE_DIR}/setup/res/setup.json")
add_dependencies(${_test} setup_helper setup_helper_badcfg)

add_test(NAME ${_test} COMMAND ${_test})
# A test program that is ended from outside (a process-stopping test gone
# wrong) exits with 0 and prints no summary: only doctest's own verdict counts.
set_tests_properties(${_test} PROPERTIES TIMEOUT 300 PASS_REGULAR_EXPRESSION "Status: SUCCESS!")

# The setup program end to end (installer tree): installers built from a
# staged test product (the real product with recording stand-ins, see
# installer/stage.sh), run unattended by a test program in a Wine prefix of
# its own. They need the windows tree's product folder; without it they are
# not built or registered.
if(MIROVIA_TARGET STREQUAL "installer")
  include(${CMAKE_SOURCE_DIR}/cmake/setuppackage.cmake)
  set(_e2e ${SETUP_TESTS_DIR}/installer)
  add_executable(installer_standin WIN32 ${_e2e}/standin.cpp ${SETUP_TESTS_DIR}/parentprocess.cpp)
  target_include_directories(installer_standin PRIVATE ${SETUP_TESTS_DIR})
  target_link_options(installer_standin PRIVATE -municode)
  add_executable(installer_fakepython ${_e2e}/fakepython.cpp ${SETUP_TESTS_DIR}/parentprocess.cpp)
  target_include_directories(installer_fakepython PRIVATE ${SETUP_TESTS_DIR})
  target_link_libraries(installer_fakepython PRIVATE shell32)
endif()
if(MIROVIA_TARGET STREQUAL "installer" AND MIROVIA_WINDOWS_PRODUCT AND EXISTS ${MIROVIA_WINDOWS_PRODUCT}/mirovia.exe)
  # The product with its uninstaller when there is one, else the product
  # folder alone (the stage adds a stand-in uninstaller).
  if(MIROVIA_PRODUCT_STAGE)
    set(_product ${MIROVIA_PRODUCT_STAGE})
    set(_product_files ${MIROVIA_PRODUCT_STAGE}.stamp)
  else()
    set(_product ${MIROVIA_WINDOWS_PRODUCT})
    file(GLOB_RECURSE _product_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${MIROVIA_WINDOWS_PRODUCT}/*)
  endif()
  set(_stage ${CMAKE_BINARY_DIR}/test-stage)
  add_custom_command(
    OUTPUT ${_stage}/.staged
    COMMAND bash ${_e2e}/stage.sh ${_stage} $<TARGET_FILE:installer_standin> ${CMAKE_SOURCE_DIR}
            --product ${_product}
    DEPENDS ${_e2e}/stage.sh installer_standin ${_product_files}
    COMMENT "Staging the test product"
    VERBATIM)
  set(_payload ${CMAKE_BINARY_DIR}/test-stage.7z)
  mirovia_setup_payload(${_payload} ${_stage} ${_stage}/.staged)
  # The product with the local AI model carries its download program too.
  set(_dlstage ${CMAKE_BINARY_DIR}/test-stage-download)
  add_custom_command(
    OUTPUT ${_dlstage}/.staged
    COMMAND bash ${_e2e}/stage.sh ${_dlstage} $<TARGET_FILE:installer_standin> ${CMAKE_SOURCE_DIR}
            --product ${_product} --python $<TARGET_FILE:installer_fakepython>
    DEPENDS ${_e2e}/stage.sh installer_standin installer_fakepython ${_product_files}
    COMMENT "Staging the test product with the download program"
    VERBATIM)
  set(_dlpayload ${CMAKE_BINARY_DIR}/test-stage-download.7z)
  mirovia_setup_payload(${_dlpayload} ${_dlstage} ${_dlstage}/.staged)

  foreach(variant full nodown hostile)
    mirovia_add_installer(installer_${variant} CONFIG ${_e2e}/${variant}.json PAYLOAD ${_payload})
  endforeach()
  # The installer of the install-then-uninstall round trip; the uninstall tree
  # builds the matching uninstaller and runs the round trip.
  mirovia_add_installer(installer_roundtrip CONFIG ${SETUP_TESTS_DIR}/roundtrip/roundtrip.json PAYLOAD ${_payload})

  add_executable(installer_e2e_tests ${SETUP_TESTS_DIR}/main.cpp ${SETUP_TESTS_DIR}/testutil.cpp ${_e2e}/installer_cases.cpp)
  target_link_libraries(installer_e2e_tests PRIVATE setupcommon setup_thirdparty_headers ole32 uuid shell32)
  target_include_directories(installer_e2e_tests PRIVATE ${SETUP_TESTS_DIR})
  target_compile_definitions(installer_e2e_tests PRIVATE DOCTEST_CONFIG_NO_MULTITHREADING
    MIROVIA_TEST_DATA_DIR="${SETUP_TESTS_DIR}/data" MIROVIA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(installer_e2e_tests installer_full installer_nodown installer_hostile installer_standin planted_dll)
  add_test(NAME installer_e2e COMMAND bash ${_e2e}/own-prefix.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:installer_e2e_tests>)
  set_tests_properties(installer_e2e PROPERTIES TIMEOUT 600 PASS_REGULAR_EXPRESSION "Status: SUCCESS!")

  # An installer driven through its pages by a driver program, with
  # screenshots checked by the page's script:
  #   tests/setup/<dir>/<dir>.json, <dir>_driver.cpp and <dir>-test.sh.
  function(mirovia_add_driven_installer test dir payload)
    set(_dir ${SETUP_TESTS_DIR}/${dir})
    mirovia_add_installer(${test} CONFIG ${_dir}/${dir}.json PAYLOAD ${payload})
    add_executable(${dir}_driver ${_dir}/${dir}_driver.cpp)
    target_link_options(${dir}_driver PRIVATE -municode)
    target_link_libraries(${dir}_driver PRIVATE advapi32)
    target_include_directories(${dir}_driver PRIVATE ${SETUP_TESTS_DIR})
    add_dependencies(${dir}_driver ${test})
    add_test(NAME ${test} COMMAND bash ${_dir}/${dir}-test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:${dir}_driver> $<TARGET_FILE:${test}> ${CMAKE_BINARY_DIR}/${dir}-screenshots)
    set_tests_properties(${test} PROPERTIES TIMEOUT 600)
  endfunction()

  # The installer window through its pages.
  mirovia_add_driven_installer(installer_window window ${_payload})
  # The product with the local AI model: the hardware check, then the model
  # download window after the installation, with the stand-in download
  # program in the payload.
  mirovia_add_driven_installer(installer_download download ${_dlpayload})
endif()

# The product itself end to end (installer tree): installer.exe with the real
# product installed silently under Wine, the installed mirovia.exe started by
# its shortcut against the simulated phone, mirroring it, quit, then removed
# by the real uninstaller; the footprint before and after compared. The
# host tree's e2e_productroundtrip drives it from outside.
if(MIROVIA_TARGET STREQUAL "installer" AND MIROVIA_PRODUCT_STAGE AND TARGET installer)
  set(MIROVIA_HOST_BUILD "${CMAKE_SOURCE_DIR}/build/host" CACHE PATH
      "The host tree (the simulated phone and the program that drives the product round trip)")
  find_program(MIROVIA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(MIROVIA_WINE64 wine64 REQUIRED)
  # Opens the desktop shortcut as the desktop does, and keeps the program.
  add_executable(linkstart ${SETUP_TESTS_DIR}/roundtrip/linkstart.cpp)
  target_link_options(linkstart PRIVATE -municode)
  target_link_libraries(linkstart PRIVATE ole32 uuid shell32)
  add_dependencies(linkstart installer)
  add_test(NAME installer_product_roundtrip
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/common/own-xserver.sh ${MIROVIA_HOST_BUILD}/tests/e2e_productroundtrip)
  set_tests_properties(installer_product_roundtrip PROPERTIES
    TIMEOUT 900
    ENVIRONMENT "MIROVIA_PRODUCT_INSTALLER=$<TARGET_FILE:installer>;MIROVIA_PRODUCT_STAGE=${MIROVIA_PRODUCT_STAGE};MIROVIA_LINK_STARTER=$<TARGET_FILE:linkstart>;MIROVIA_WINE=${CMAKE_CROSSCOMPILING_EMULATOR};MIROVIA_WINE64=${MIROVIA_WINE64};MIROVIA_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/product-roundtrip;QTEST_FUNCTION_TIMEOUT=900000")
endif()
# Install with the real setup program of the installer tree, then remove it
# with the real uninstaller through its window, comparing the Wine prefix
# before and after (uninstall tree; skipped until the installer is built).
if(MIROVIA_TARGET STREQUAL "uninstall")
  set(_rt ${SETUP_TESTS_DIR}/roundtrip)
  mirovia_add_uninstaller(uninstall_roundtrip CONFIG ${_rt}/roundtrip.json)
  add_executable(roundtrip_driver ${_rt}/roundtrip_driver.cpp)
  target_link_options(roundtrip_driver PRIVATE -municode)
  target_link_libraries(roundtrip_driver PRIVATE advapi32 shell32 user32)
  target_include_directories(roundtrip_driver PRIVATE ${SETUP_TESTS_DIR})
  add_dependencies(roundtrip_driver uninstall_roundtrip)
  set(MIROVIA_ROUNDTRIP_INSTALLER ${CMAKE_BINARY_DIR}/../installer/bin/installer_roundtrip.exe
      CACHE FILEPATH "Installer of the round-trip product, built by the installer tree")
  add_test(NAME uninstall_roundtrip COMMAND bash ${_rt}/roundtrip-test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:roundtrip_driver> ${MIROVIA_ROUNDTRIP_INSTALLER} $<TARGET_FILE:uninstall_roundtrip>
    ${CMAKE_BINARY_DIR}/roundtrip)
  set_tests_properties(uninstall_roundtrip PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()

if(MIROVIA_TARGET STREQUAL "installer")
  set(_unregistered)
  if(NOT TARGET installer_e2e_tests)
    list(APPEND _unregistered installer_e2e installer_window installer_download)
  endif()
  if(NOT (MIROVIA_PRODUCT_STAGE AND TARGET installer))
    list(APPEND _unregistered installer_product_roundtrip)
  endif()
  if(_unregistered)
    list(JOIN _unregistered ", " _unregistered)
    message(NOTICE "Without the product to package (-DMIROVIA_WINDOWS_PRODUCT=<build/windows/product> and "
                   "-DMIROVIA_UNINSTALL_EXE=<build/uninstall/bin/uninstall.exe>, as scripts/test gives them) "
                   "these tests are not registered: ${_unregistered}")
  endif()
endif()
