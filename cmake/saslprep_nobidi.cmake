# The SASLprep profile without the bidi check ("rfc4013_nobidi"), made at
# build time from ICU's rfc4013 profile and packed with icupkg (icu-devtools)
# into an ICU data package that the library registers with udata_setAppData.
find_program(ZEP_ICUPKG icupkg PATHS /usr/sbin /usr/bin)
if(ZEP_ICUPKG)
  set(nb_dir ${CMAKE_BINARY_DIR}/generated/saslprep)
  add_executable(zep_gen_saslprep_nobidi ${CMAKE_SOURCE_DIR}/tools/gen_saslprep_nobidi.cpp)
  target_link_libraries(zep_gen_saslprep_nobidi PRIVATE ICU::uc)
  add_custom_command(
    OUTPUT ${nb_dir}/zep_saslprep_nobidi.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${nb_dir}/src
    COMMAND zep_gen_saslprep_nobidi ${nb_dir}/src/rfc4013_nobidi.spp
    COMMAND ${CMAKE_COMMAND} -E echo rfc4013_nobidi.spp > ${nb_dir}/list.txt
    COMMAND ${CMAKE_COMMAND} -E rm -f ${nb_dir}/zepsaslprep.dat
    COMMAND ${ZEP_ICUPKG} -tl -s ${nb_dir}/src -a ${nb_dir}/list.txt new ${nb_dir}/zepsaslprep.dat
    COMMAND ${CMAKE_COMMAND} -DIN=${nb_dir}/zepsaslprep.dat -DOUT=${nb_dir}/zep_saslprep_nobidi.cpp
      -DSYMBOL=saslprep_nobidi_dat -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    DEPENDS zep_gen_saslprep_nobidi ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
    VERBATIM)
  target_sources(zep_layer_pdfsupport PRIVATE ${nb_dir}/zep_saslprep_nobidi.cpp)
  target_compile_definitions(zep_layer_pdfsupport PRIVATE ZEP_HAVE_SASLPREP_NOBIDI)
else()
  message(WARNING "icupkg (icu-devtools) not found: passwords of revision 5 and 6 documents are prepared with the bidi check on")
endif()
