# Results must be bit-identical on every target: single precision where the
# analysis says float, double where it says double, nothing fused or reordered.
function(qorb_exact_floats target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math
                           -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    # 32-bit x86 would otherwise compute in x87 extended precision.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()
