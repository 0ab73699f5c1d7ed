# Seconds each of the longest tests takes (a run on a many-core machine), given to them as their CTest COST
# by vm_cost_tests where they are added: a run with several jobs starts the tests in descending cost, so a
# long test starts first instead of last beside nothing. A tree that has run its tests once has CTest's own
# measurements (Testing/Temporary/CTestCostData.txt), which take the place of these; a fresh tree, as in
# CI, starts from them. A test missing from the table starts after these, in the order it was added.
# The four tests that click every listed widget mostly wait for the program's frames (a quarter to a half of a
# processor each): started together, as their seconds would start them, they held every one of a two-core
# machine's four test slots for the suite's first minute and more with one processor idle. The two without a
# window are listed lower than their seconds, so that they start once the heaviest others are done, and
# still end long before the suite.
set(VM_TEST_COSTS
  velmora_automation_program_tests_window.EveryListedWidgetOfTheSettingsDialogAnswersAClick 247
  velmora_automation_program_tests_window.EveryListedWidgetAnswersAClick 201
  velmora_automation_program_tests.EveryListedWidgetOfTheSettingsDialogAnswersAClick 26
  velmora_automation_program_tests.EveryListedWidgetAnswersAClick 25
  velmora_importui_program_tests_window 98
  gpu_render_tests 79
  velmora_importui_program_tests 68
  velmora_keys_program_tests_window 62
  gpu_render_tests_validation 56
  velmora_masking_program_tests_window 55
  velmora_crop_program_tests_window 44
  velmora_keys_program_tests 42
  velmora_program_tests_window 38
  velmora_edit_panel_program_tests_window 32
  faces_tests 29
  velmora_import_program_tests 29
  codecs_tests 29
  velmora_models_program_tests_window 29
  segment_layer_tests 27
  velmora_masking_program_tests 27
  velmora_crop_program_tests 23
  engine_faces_tests 23
  velmora_loupe_program_tests_window 22
  velmora_people_program_tests_window 21
)
function(vm_cost_tests)
  foreach(test IN LISTS ARGN)
    list(FIND VM_TEST_COSTS ${test} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET VM_TEST_COSTS ${at} cost)
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
