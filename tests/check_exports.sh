#!/bin/sh
# Every dynamic symbol the library defines must belong to the public interface.
lib="$1"
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(ZEP_|zep_(jbuf|exit_try|catch|rethrow|throw)$)' | grep -v -E '^(_init|_fini|__bss_start|_edata|_end|ZEP_.*)$')
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
# libtiff comes when the first TIFF is written (images/ip_tiffdl.cpp) and
# lcms2 when the first ICC profile is read (pdfsupport/kq_icclib.cpp), not
# with the library: together they cost a sixth of a small run.
if readelf -d "$lib" | grep -E -q 'NEEDED.*(libtiff|liblcms2)'; then
  echo "the library needs libtiff or lcms2 at load"; exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -c -E '^(ZEP_|zep_)')
echo "exports ok ($count public symbols)"
