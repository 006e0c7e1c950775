#!/bin/sh
# Every dynamic symbol the library defines must belong to the public interface.
lib="$1"
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(ZEP_|zep_(jbuf|exit_try|catch|rethrow|throw)$)' | grep -v -E '^(_init|_fini|__bss_start|_edata|_end|ZEP_.*)$')
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
# libtiff, lcms2, expat, libjpeg, OpenJPEG and woff2 come when first
# needed (images/ip_tiffdl.cpp, pdfsupport/kq_icclib.cpp,
# pdfsupport/kq_xmpparse.cpp, images/ip_jpeg.cpp, pdfimport/zq_jpx.cpp,
# fonts/ft_woff.cpp), not with the library: most runs need none of them.
if readelf -d "$lib" | grep -E -q 'NEEDED.*(libtiff|liblcms2|libexpat|libjpeg|libopenjp2|libwoff2)'; then
  echo "the library needs a library at load that it should load on first use"; exit 1
fi
count=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -c -E '^(ZEP_|zep_)')
echo "exports ok ($count public symbols)"
