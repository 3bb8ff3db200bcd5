# tavorin_version_resource(OUT file.rc TEMPLATE file.rc.in VERSION x.y.z): configures a
# Windows resource script whose version resource states VERSION. The template refers to
# @TAVORIN_VERSION_COMMAS@ (x,y,z,0) and @TAVORIN_VERSION_TEXT@ (x.y.z), and to any variable
# the caller has set. The tests use it to make a later release of the same program.
function(tavorin_version_resource)
  cmake_parse_arguments(R "" "OUT;TEMPLATE;VERSION" "" ${ARGN})
  string(REPLACE "." ";" parts "${R_VERSION}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "," TAVORIN_VERSION_COMMAS)
  set(TAVORIN_VERSION_TEXT "${R_VERSION}")
  configure_file(${R_TEMPLATE} ${R_OUT} @ONLY)
endfunction()
