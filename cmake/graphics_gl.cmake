# The renderer draws through OpenGL ES 2 made current by EGL (Mesa; llvmpipe when
# there is no GPU). vq_link_gl(<target>) gives a target both libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VQ_GL REQUIRED IMPORTED_TARGET egl glesv2)

function(vq_link_gl target)
  target_link_libraries(${target} PUBLIC PkgConfig::VQ_GL)
endfunction()
